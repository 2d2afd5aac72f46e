/// The first tier of the grounding: the one on-screen element of the desktop's
/// accessibility tree whose name contains the target's text.
///
/// The tree is walked depth-first from the desktop root (level 1) down to level
/// 7; the applications AT-SPI places above their top-level windows are not a
/// level of their own and are never candidates, and this program's own
/// application (by process id) is skipped whole, so text the chat shows never
/// competes with the element the user means. Walks repeat every 100 ms until
/// one matches or 3 s have passed. A missing accessibility bus is no match
/// (with a warning), so text recognition still runs.
///
/// Threading: blocking; every search holds the process-wide vision lock for its
/// whole duration. The lock guards no data and is never left poisoned: a search
/// that fails or dies releases it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/accessibility_tree.h"
#include "vision/fusion.h"

namespace orvane::vision {

/// The lock every element search holds.
std::mutex& vision_lock();

/// The walk's settings; the clock is injectable so tests need not wait.
struct SearchSettings {
  int max_depth = 7;
  std::chrono::milliseconds retry_interval{100};
  std::chrono::milliseconds time_limit{3000};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
  };
  /// The process whose application is left out (this program).
  int64_t own_pid = 0;
};

/// No match, the one element's box in desktop pixels (on screen, not empty),
/// or an error sentence ("cannot read desktop element tree: {}", "element
/// search failed: {}", "cannot read element bounds: {}").
Result<std::optional<platform::ElementBox>> find_automation_element(platform::AccessibilitySource& source,
                                                                    const SemanticTarget& target,
                                                                    const SearchSettings& settings);

}  // namespace orvane::vision
