/// Start-up moments for the cold-start benchmark. When ORVANE_STARTUP_TRACE
/// names a file, the process writes one line per moment there, "<name> <ns>",
/// the time read on CLOCK_MONOTONIC: the clock the benchmark reads when it
/// spawns the process, so both sides share one time line. Each moment is
/// written once; with the variable unset nothing is opened or written.
///
/// Threading: any thread. Once every moment is written (or none is wanted),
/// `mark` costs one relaxed atomic load, so it may sit on a hot path.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvane::startup {

enum class Moment : unsigned { Start, Window, FirstAsset, FirstReply };

/// The name a moment has in the trace: "start", "window", "first-asset", "first-reply".
const char* moment_name(Moment moment);

/// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonic_ns();

class Trace {
 public:
  /// Writes to `path` (created or truncated); null or empty records nothing.
  explicit Trace(const char* path);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  /// Records `moment` at the current time, the first time only.
  void mark(Moment moment) {
    if (pending_.load(std::memory_order_relaxed) & bit(moment)) write(moment, monotonic_ns());
  }
  /// Records `moment` at `ns`, the first time only (tests).
  void mark_at(Moment moment, int64_t ns) {
    if (pending_.load(std::memory_order_relaxed) & bit(moment)) write(moment, ns);
  }

 private:
  static constexpr unsigned bit(Moment moment) { return 1u << static_cast<unsigned>(moment); }
  void write(Moment moment, int64_t ns);

  std::atomic<unsigned> pending_{0};
  int fd_ = -1;
};

/// The process's trace, opened from ORVANE_STARTUP_TRACE on first use.
Trace& process_trace();

/// Records `moment` in the process's trace.
inline void mark(Moment moment) { process_trace().mark(moment); }

}  // namespace orvane::startup
