// The agent's browser window kept out of sight: a sweep over the shown
// windows, repeated by a keeper thread while the browser runs.
#include "browser/browser_window.h"

#include "core/caught.h"
#include "core/log.h"

namespace orvane::browser {

// Opens a fresh display connection on every call; when the connection or the window list fails,
// the sweep reports 0, exactly as it does when no window matched.
size_t sweep_browser_windows(platform::DisplaySource& displays, const std::set<int64_t>& pids) {
  auto connection = displays.open();
  if (!connection.ok()) return 0;
  auto windows = (*connection)->top_level_windows();
  if (!windows.ok()) return 0;
  size_t handled = 0;
  for (const auto& window : *windows) {
    // A window is skipped when its pid is 0, when its pid is not in `pids`, or when it already
    // sits at or left of the limit. For example, x = -10000 is skipped and x = -9999 is handled.
    if (window.pid == 0 || pids.count(window.pid) == 0 || window.rect.x <= kOutOfSightLeft) continue;
    if (auto hidden = (*connection)->keep_out_of_sight(window.id); !hidden.ok()) {
      log::warn(log::kApp, "cannot keep the browser's window out of sight: {}", hidden.error().message);
      // A failed window is not counted, and its x is unchanged, so the next sweep tries it again.
      continue;
    }
    ++handled;
  }
  return handled;
}

// The thread starts here, so `thread_` is declared after `mutex_`, `wake_` and `stopping_`, which
// must exist before `run` touches them. `displays` is captured by reference and must outlive the
// keeper.
WindowKeeper::WindowKeeper(platform::DisplaySource& displays, std::function<std::set<int64_t>()> pids, Pace pace)
    : thread_([this, &displays, pids = std::move(pids), pace] { run(displays, pids, pace); }) {}

WindowKeeper::~WindowKeeper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The flag is set under the lock, so a waiting `run` cannot miss it. `join` then blocks until
  // any sweep in progress returns.
  wake_.notify_all();
  thread_.join();
}

void WindowKeeper::run(platform::DisplaySource& displays, const std::function<std::set<int64_t>()>& pids, Pace pace) {
  const auto start = std::chrono::steady_clock::now();
  bool seen = false;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The lock is released during the blocking sweep, so the destructor can set `stopping_`
    // without waiting on the display.
    lock.unlock();
    auto swept = caught([&] { return sweep_browser_windows(displays, pids()); });
    // An exception caught by `caught`, or a sweep that handled nothing, leaves `seen` false.
    if (swept.ok() && *swept > 0) seen = true;
    lock.lock();
    // The early pace holds until a window has been handled or `first_window` has passed. With the
    // defaults that is every 50 ms for up to 20 s, then every 500 ms, and it never returns to the
    // early pace.
    const bool early = !seen && std::chrono::steady_clock::now() - start < pace.first_window;
    // The predicate ends the wait at once when stopping, and it also absorbs spurious wakeups.
    wake_.wait_for(lock, early ? pace.early : pace.later, [this] { return stopping_; });
  }
}

}  // namespace orvane::browser
