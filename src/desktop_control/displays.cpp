// Listing displays and capturing one as PNG through the display seam.
#include "desktop_control/displays.h"

#include <mutex>

#include "core/base64.h"
#include "core/caught.h"
#include "desktop_control/desktop_error.h"
#include "image/image_codec.h"

namespace orvane::desktop_control {
namespace {

Result<std::vector<DisplayInfo>> monitors_of(platform::DisplayConnection& connection) {
  auto monitors = connection.monitors();
  if (!monitors.ok()) return backend_error(monitors.error().message);
  return monitors;
}

}  // namespace

json display_json(const DisplayInfo& display) {
  json out = json::object();
  out["id"] = display.id;
  out["name"] = display.name;
  out["x"] = display.x;
  out["y"] = display.y;
  out["width"] = display.width;
  out["height"] = display.height;
  out["is_primary"] = display.is_primary;
  out["scale_factor"] = static_cast<double>(display.scale_factor);
  return out;
}

Result<std::vector<DisplayInfo>> enumerate_displays(platform::DisplaySource& source) {
  auto connection = source.open();
  if (!connection.ok()) return backend_error(connection.error().message);
  auto monitors = monitors_of(**connection);
  if (!monitors.ok()) return monitors.error();
  if (monitors->empty()) return no_display_error();
  return monitors;
}

namespace {

// Captures the chosen display into `pixels`, reusing its buffer.
Status capture_display_into(platform::DisplaySource& source, std::optional<uint32_t> display_id,
                            image::RgbaImage& pixels) {
  auto connection = source.open();
  if (!connection.ok()) return backend_error(connection.error().message);
  auto monitors = monitors_of(**connection);
  if (!monitors.ok()) return monitors.error();

  const DisplayInfo* chosen = nullptr;
  for (const auto& monitor : *monitors) {
    if (display_id ? monitor.id == *display_id : monitor.is_primary) {
      chosen = &monitor;
      break;
    }
  }
  if (chosen == nullptr) {
    if (display_id) return invalid_input_error("no display with id " + std::to_string(*display_id));
    return no_display_error();
  }

  auto captured = (*connection)->capture_into(chosen->x, chosen->y, chosen->width, chosen->height, pixels);
  if (!captured.ok()) return backend_error(captured.error().message);
  return ok_status();
}

}  // namespace

Result<image::RgbaImage> capture_display_pixels(platform::DisplaySource& source, std::optional<uint32_t> display_id) {
  image::RgbaImage pixels;
  auto captured = capture_display_into(source, display_id, pixels);
  if (!captured.ok()) return captured.error();
  return pixels;
}

Result<std::string> capture_display_png(platform::DisplaySource& source, std::optional<uint32_t> display_id) {
  // One pixel buffer kept for the process: a fresh one per screenshot costs
  // more in page faults than the capture and the encoding together.
  static std::mutex buffer_lock;
  static image::RgbaImage pixels;
  std::lock_guard lock(buffer_lock);
  auto captured = capture_display_into(source, display_id, pixels);
  if (!captured.ok()) return captured.error();
  auto png = image::encode_png(pixels);
  if (!png.ok()) return encode_error(png.error().message);
  return "data:image/png;base64," + base64_encode(*png);
}

Reply list_displays(const platform::HostSeams& seams) {
  auto displays = enumerate_displays(*seams.displays);
  if (!displays.ok()) return displays.error();
  json list = json::array();
  for (const auto& display : *displays) list.push_back(display_json(display));
  return list;
}

Reply take_screenshot(const platform::HostSeams& seams, std::optional<uint32_t> display_id) {
  platform::DisplaySource& source = *seams.displays;
  auto captured = caught([&source, display_id] { return capture_display_png(source, display_id); });
  if (!captured.ok()) return make_error("Screenshot task failed: " + captured.error().message);
  if (!captured->ok()) return captured->error();
  return json(std::move(*captured).value());
}

}  // namespace orvane::desktop_control
