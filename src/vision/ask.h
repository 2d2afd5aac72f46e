/// The image checks shared by the vision commands: the argument text to image
/// bytes, and the bytes to pixels. Sizes are refused from the header, before
/// any pixel memory is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "image/rgba_image.h"

namespace orvane::vision {

/// The most base64 characters an image argument may carry (after "base64,").
inline constexpr size_t kMaxImageBase64 = 8000000;
/// The largest width or height a vision image may have.
inline constexpr uint32_t kMaxImageSide = 7680;

/// A data URL of any media type, or bare base64, to the image's bytes.
Result<std::string> decode_vision_base64(std::string_view text);

/// The bytes of a PNG, JPEG, WebP, GIF, BMP or TIFF file to RGBA pixels.
Result<image::RgbaImage> decode_vision_image(std::string_view bytes);

}  // namespace orvane::vision
