/// A clock for tests that moves only when told: wall and steady time are set
/// or advanced by hand. Put it in use with `platform::ScopedClock`.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace orvane::platform::fake {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{})
      : wall_(wall) {}

  std::chrono::system_clock::time_point wall_now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_;
  }
  std::chrono::steady_clock::time_point steady_now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return steady_;
  }

  /// Sets the wall time (forward or back, as a user setting the clock would); steady time stays.
  void set_wall(std::chrono::system_clock::time_point wall) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ = wall;
  }

  /// Moves both clocks forward by `by`.
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
  }

 private:
  std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_{};
};

}  // namespace orvane::platform::fake
