/// The display seam: which monitors exist and a copy of one rectangle of the
/// desktop. `x11/` holds the RandR + MIT-SHM backend; `fake/` a scripted one.
///
/// Threading: each capture task opens its own handle; the X11 source shares one
/// kept connection between handles under a lock. Errors carry the backend's own text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "image/rgba_image.h"

namespace orvane::platform {

/// A window's rectangle on the desktop, in desktop pixels.
struct WindowRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

/// A shown top-level window: its rectangle (frame included), the process that
/// owns it (0 when the window does not say) and the window a window manager
/// knows it by (the client inside the manager's frame; 0 when unknown).
struct TopLevelWindow {
  WindowRect rect;
  int64_t pid = 0;
  uint64_t id = 0;
};

/// One monitor as the system reports it now.
struct Monitor {
  uint32_t id = 0;
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool is_primary = false;
  float scale_factor = 1.0F;
};

class DisplayConnection {
 public:
  virtual ~DisplayConnection() = default;
  /// Every monitor in the system's order; at most one is primary.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  /// The desktop's pixels in the rectangle, opaque (alpha 255).
  virtual Result<image::RgbaImage> capture(int32_t x, int32_t y, uint32_t width, uint32_t height) = 0;
  /// The shown top-level windows, bottom of the stack first (text recognition
  /// reads each window on its own, and leaves this program's windows out).
  virtual Result<std::vector<TopLevelWindow>> top_level_windows() = 0;
  /// Asks for the window (a `TopLevelWindow::id`) to be brought to the front
  /// and given the focus. The window manager acts when it gets to it: read the
  /// stack again to see that it did.
  virtual Status activate_window(uint64_t /*id*/) { return make_error("this display cannot raise windows"); }
  /// Keeps the window out of the user's way for good: moved off the screen,
  /// kept below other windows and out of task bars, so a click elsewhere never
  /// brings it up. The window still draws as if shown.
  virtual Status keep_out_of_sight(uint64_t /*id*/) { return make_error("this display cannot move windows"); }
  /// The same into `into`, whose buffer a backend may reuse: faulting in a
  /// fresh 8 MB for every screenshot costs more than the copy itself.
  virtual Status capture_into(int32_t x, int32_t y, uint32_t width, uint32_t height, image::RgbaImage& into) {
    auto captured = capture(x, y, width, height);
    if (!captured.ok()) return captured.error();
    into = std::move(captured).value();
    return ok_status();
  }
};

class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  virtual Result<std::unique_ptr<DisplayConnection>> open() = 0;
};

/// The host's displays (the X display named by $DISPLAY).
DisplaySource& system_display_source();

}  // namespace orvane::platform
