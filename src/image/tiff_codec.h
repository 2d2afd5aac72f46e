/// TIFF files through libtiff, read from memory: the declared size first, then
/// every pixel as RGBA through libtiff's own conversion (any photometric
/// layout, palette, bit depth or compression it knows). The first image of a
/// multi-page file is read.
///
/// Threading: safe on any thread; libtiff's messages are silenced once for the process.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "image/rgba_image.h"

namespace orvane::image {

/// Whether the bytes begin like a TIFF file (either byte order, classic or big).
bool is_tiff(std::string_view bytes);

/// The width and height the first image declares.
Result<std::pair<uint32_t, uint32_t>> tiff_size(std::string_view bytes);

/// The first image's pixels.
Result<RgbaImage> decode_tiff(std::string_view bytes);

}  // namespace orvane::image
