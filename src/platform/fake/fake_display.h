/// A scripted display source for tests: fixed monitors, captures painted from
/// a function of the desktop coordinate, a stack of windows that a raise
/// reorders, and failures on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_source.h"

namespace orvane::platform::fake {

class FakeDisplay final : public DisplaySource {
 public:
  std::vector<Monitor> monitors;
  /// The colour (RGBA) of each desktop pixel.
  std::function<uint32_t(int32_t x, int32_t y)> paint = [](int32_t, int32_t) { return 0xff000000U; };
  std::optional<std::string> open_error, list_error, capture_error, windows_error;
  /// A shown window: its process, rectangle and id (0: its place in the list, from 1).
  struct Window {
    int64_t pid = 0;
    WindowRect rect;
    uint64_t id = 0;
  };
  /// The shown windows, bottom of the stack first.
  std::vector<Window> windows;
  /// Runs on each activation instead of moving the window to the top (a
  /// window manager that refuses, or one that acts only later).
  std::function<Status(uint64_t id)> on_activate;
  std::optional<std::string> hide_error;
  /// Windows activated and windows put out of sight so far, in order.
  std::vector<uint64_t> activated, hidden;
  /// Rectangles captured so far, "x y w h".
  std::vector<std::string> captured;

  Result<std::unique_ptr<DisplayConnection>> open() override;
  /// Moves the window with that id to the top of the stack.
  void raise(uint64_t id);
};

}  // namespace orvane::platform::fake
