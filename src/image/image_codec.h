/// Image files to pixels and back. Decoding reads the header first, so a
/// caller can refuse a declared size before any pixel memory exists. Formats:
/// PNG, JPEG, GIF and BMP (stb_image; run-length BMP our own), WebP (libwebp),
/// TIFF (libtiff); PNG out through libpng.
///
/// Threading: pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "image/rgba_image.h"

namespace orvane::image {

enum class ImageFormat { Png, Jpeg, Gif, Bmp, WebP, Tiff };

struct ImageHeader {
  ImageFormat format;
  uint32_t width = 0;
  uint32_t height = 0;
};

/// The format and size the file declares, without decoding pixels. The error
/// is a short reason ("unknown image format", ...).
Result<ImageHeader> read_image_header(std::string_view bytes);

/// All pixels as RGBA; a GIF gives its first frame.
Result<RgbaImage> decode_image(std::string_view bytes);

/// `image` scaled to `width` x `height` (both at least 1) with a triangle
/// (linear) filter, every channel filtered alike.
Result<RgbaImage> resize_image(const RgbaImage& image, uint32_t width, uint32_t height);

/// `image` as a PNG file: 8 bits per channel, colour type 6, not interlaced.
/// The error is libpng's text.
Result<std::string> encode_png(const RgbaImage& image);

}  // namespace orvane::image
