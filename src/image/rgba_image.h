/// A decoded or captured picture: 8-bit red, green, blue, alpha per pixel, rows
/// from the top, no padding between rows.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::image {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

}  // namespace orvane::image
