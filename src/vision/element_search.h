/// The first tier of the grounding: the one on-screen element of the desktop's
/// accessibility tree whose name contains the target's text.
///
/// The tree is walked depth-first from the desktop root (level 1) down to level
/// 7; the applications AT-SPI places above their top-level windows are not a
/// level of their own and are never candidates, and the applications of this
/// program's window (the host and WebKit's processes, such as the web process
/// that shows the chat) are skipped whole, so text the chat shows never
/// competes with the element the user means; programs it started are searched. A trailing role word ("Settings button")
/// is not part of the name looked for; when several elements match, those of
/// that role are preferred. Walks repeat every 100 ms until one matches or 3 s
/// have passed. A missing accessibility bus is no match (with a warning), so
/// text recognition still runs.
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
#include <set>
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
  /// The processes whose applications are left out (this program's window's).
  std::set<int64_t> own_pids;
};

/// What a search found: the one element's box in desktop pixels (on screen,
/// not empty) when exactly one element decides, and what was seen on the way,
/// so the caller can say why nothing was chosen.
struct ElementSearch {
  std::optional<platform::ElementBox> box;
  /// Elements whose name holds the text (after the role preference, when it applied).
  size_t matches = 0;
  /// Whether an element is named exactly the text (case and blanks aside).
  bool exact_name = false;
  /// With `box`: the process of the element's application (0 when unknown) and
  /// the box of the top-level window it lies in, so the caller can tell which
  /// window on the desktop shows it.
  int64_t pid = 0;
  std::optional<platform::ElementBox> window_box;
};

/// The search, or an error sentence ("cannot read desktop element tree: {}",
/// "element search failed: {}", "cannot read element bounds: {}").
Result<ElementSearch> find_automation_element(platform::AccessibilitySource& source, const SemanticTarget& target,
                                              const SearchSettings& settings);

}  // namespace orvane::vision
