/// The agent's browser window kept out of the user's way. A window manager
/// places a new window on screen whatever position it asked for, and raises
/// it when the browser activates a tab (as the pane's clicks make it do), so
/// the browser's window would sit over the app and its approval dialogs. Each
/// window the browser shows is handed to the display seam's
/// `keep_out_of_sight` as soon as it appears, for as long as the browser runs.
///
/// Threading: `sweep` blocks on the display; a `WindowKeeper` owns one thread
/// that sweeps until it is stopped or destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/display_source.h"

namespace orvane::browser {

/// Windows left of this are already out of sight.
inline constexpr int32_t kOutOfSightLeft = -10000;

/// Puts every shown window of `pids` that is not yet out of sight out of
/// sight; the number of windows handled. A display that cannot be reached handles none.
size_t sweep_browser_windows(platform::DisplaySource& displays, const std::set<int64_t>& pids);

/// Sweeps the windows of one browser's processes: often while its first window
/// is awaited, then at a slower pace in case it opens another.
class WindowKeeper {
 public:
  struct Pace {
    std::chrono::milliseconds early{50};
    std::chrono::milliseconds later{500};
    /// How long the early pace lasts without a window.
    std::chrono::milliseconds first_window{20000};
  };
  WindowKeeper(platform::DisplaySource& displays, std::function<std::set<int64_t>()> pids, Pace pace);
  WindowKeeper(platform::DisplaySource& displays, std::function<std::set<int64_t>()> pids)
      : WindowKeeper(displays, std::move(pids), Pace{}) {}
  ~WindowKeeper();
  WindowKeeper(const WindowKeeper&) = delete;
  WindowKeeper& operator=(const WindowKeeper&) = delete;

 private:
  void run(platform::DisplaySource& displays, const std::function<std::set<int64_t>()>& pids, Pace pace);
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvane::browser
