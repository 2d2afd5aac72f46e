// The clock in use and the host's own, which is the standard library's: the
// same on every OS, so it needs no backend folder.
#include "platform/clock.h"

#include <atomic>

namespace orvane::platform {
namespace {

class HostClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
};

std::atomic<Clock*> in_use{nullptr};

}  // namespace

Clock& host_clock() {
  static HostClock clock;
  return clock;
}

Clock& clock() {
  Clock* replaced = in_use.load(std::memory_order_acquire);
  return replaced != nullptr ? *replaced : host_clock();
}

ScopedClock::ScopedClock(Clock& replacement) : previous_(in_use.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() { in_use.store(previous_, std::memory_order_release); }

uint64_t now_ms() {
  auto since = clock().wall_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

unsigned __int128 now_ns() {
  auto since = clock().wall_now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

std::chrono::steady_clock::time_point steady_now() { return clock().steady_now(); }

}  // namespace orvane::platform
