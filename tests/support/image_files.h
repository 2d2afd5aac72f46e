// Image files made in memory for the vision tests: each format the host reads,
// and a way to make a file's header declare another size.
#pragma once

#include <cstdint>
#include <string>

#include "image/rgba_image.h"

namespace orvane::testing {

enum class FileFormat { Png, Jpeg, WebP, WebPLossless, Gif, Bmp, BmpRle8, Tiff };

/// A picture of one colour.
image::RgbaImage solid(uint32_t width, uint32_t height, uint32_t rgba);

/// `image` written as a file of `format` (GIF: a one-colour 8 x 8 picture whatever `image` holds;
/// BmpRle8: an 8-bit palette BMP with a version-5 header and run-length rows, as
/// ImageMagick writes it, at most 256 colours; Tiff: LZW-compressed RGB through libtiff).
std::string encode_file(const image::RgbaImage& image, FileFormat format);

/// `file` with its header rewritten to declare `width` x `height` (pixel data unchanged).
std::string declare_size(std::string file, FileFormat format, uint32_t width, uint32_t height);

}  // namespace orvane::testing
