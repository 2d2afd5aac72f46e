// The start-up trace: the file is opened once and each moment costs one
// write(2). Depends on nothing but libc: the bare WebKit benchmark compiles
// this file in as is, so both arms write their moments the same way.
#include "core/startup_trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvane::startup {

namespace {
constexpr unsigned kAllMoments = (1u << (static_cast<unsigned>(Moment::FirstReply) + 1)) - 1;
}  // namespace

const char* moment_name(Moment moment) {
  switch (moment) {
    case Moment::Start: return "start";
    case Moment::Window: return "window";
    case Moment::FirstAsset: return "first-asset";
    case Moment::FirstReply: return "first-reply";
  }
  return "unknown";
}

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Trace::Trace(const char* path) {
  if (path == nullptr || *path == '\0') return;
  // Close-on-exec: the web view's helper processes must not inherit it.
  fd_ = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ >= 0) pending_.store(kAllMoments, std::memory_order_relaxed);
}

Trace::~Trace() {
  if (fd_ >= 0) close(fd_);
}

void Trace::write(Moment moment, int64_t ns) {
  // Whoever clears the bit writes the line. One write(2) per line, on an fd
  // kept until exit, so lines from two threads never interleave.
  unsigned before = pending_.fetch_and(~bit(moment), std::memory_order_relaxed);
  if ((before & bit(moment)) == 0) return;
  char line[64];
  int length = std::snprintf(line, sizeof line, "%s %lld\n", moment_name(moment), static_cast<long long>(ns));
  if (length > 0) (void)!::write(fd_, line, static_cast<size_t>(length));
}

Trace& process_trace() {
  static Trace trace(std::getenv("ORVANE_STARTUP_TRACE"));  // lives until exit
  return trace;
}

}  // namespace orvane::startup
