/// Run-length BMP files (8 bits per pixel, BI_RLE8): ImageMagick writes every
/// 8-bit BMP this way, and stb_image refuses run-length BMPs.
///
/// Threading: pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "image/rgba_image.h"

namespace orvane::image {

/// Whether the BMP file's header names run-length compression.
bool is_rle_bmp(std::string_view bytes);

/// The width and height a run-length BMP declares.
Result<std::pair<uint32_t, uint32_t>> rle_bmp_size(std::string_view bytes);

/// The pixels of a run-length BMP; pixels the runs skip take palette entry 0.
Result<RgbaImage> decode_rle_bmp(std::string_view bytes);

}  // namespace orvane::image
