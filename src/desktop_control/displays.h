/// Displays and screen capture: `enumerate_displays` and `capture_display_png`
/// (also called by the grounding pipeline) and the commands list_displays and
/// take_screenshot. Nothing is kept between calls.
///
/// Threading: list_displays runs on the window thread; a capture runs on the
/// blocking pool and opens its own display connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::desktop_control {

using DisplayInfo = platform::Monitor;

/// `DisplayInfo` as the page reads it (snake_case keys, in order).
json display_json(const DisplayInfo& display);

/// Every display in the system's order; Backend, or NoDisplay when there is none.
Result<std::vector<DisplayInfo>> enumerate_displays(platform::DisplaySource& source);

/// One display's pixels (by id, else the primary), with the same errors as the PNG capture.
Result<image::RgbaImage> capture_display_pixels(platform::DisplaySource& source, std::optional<uint32_t> display_id);

/// One display (by id, else the primary) as "data:image/png;base64,...".
Result<std::string> capture_display_png(platform::DisplaySource& source, std::optional<uint32_t> display_id);

/// Command `list_displays`.
Reply list_displays(const platform::HostSeams& seams);
/// Command `take_screenshot`: the capture on the blocking pool.
Reply take_screenshot(const platform::HostSeams& seams, std::optional<uint32_t> display_id);

}  // namespace orvane::desktop_control
