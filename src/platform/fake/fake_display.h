/// A scripted display source for tests: fixed monitors, captures painted from
/// a function of the desktop coordinate, and failures on demand.
#pragma once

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
  /// The shown windows and their processes, bottom of the stack first.
  std::vector<std::pair<int64_t, WindowRect>> windows;
  /// Rectangles captured so far, "x y w h".
  std::vector<std::string> captured;

  Result<std::unique_ptr<DisplayConnection>> open() override;
};

}  // namespace orvane::platform::fake
