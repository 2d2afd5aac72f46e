/// The clock seam: wall time for stored stamps and key ids, steady time for
/// deadlines. Every "now" the host's logic reads comes from `clock()`, so a
/// test can set the time (before 1970, two saves in one tick, a deadline
/// already past) with `fake::FakeClock` instead of waiting for it.
///
/// Threading: any thread. Only tests change the clock in use (`ScopedClock`),
/// before the work that reads it starts and after it has ended.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  /// Wall time; it may step when the system clock is set.
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  /// Time that only moves forward, for deadlines.
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
};

/// The host OS's clocks.
Clock& host_clock();

/// The clock in use: `host_clock()` unless a test put another in its place.
Clock& clock();

/// Puts `replacement` in use until this object is dropped (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& replacement);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

/// Unix time in whole milliseconds from `clock()`, 0 before 1970.
uint64_t now_ms();

/// Unix time in whole nanoseconds from `clock()`, 0 before 1970 (key ids).
unsigned __int128 now_ns();

/// `clock()`'s steady time, the start of every deadline.
std::chrono::steady_clock::time_point steady_now();

}  // namespace orvane::platform
