// The image checks shared by the vision commands: base64 text to bytes, bytes
// to pixels, sizes refused from the header.
#include "vision/ask.h"

#include "core/base64.h"
#include "core/unicode.h"
#include "image/image_codec.h"

namespace orvane::vision {

Result<std::string> decode_vision_base64(std::string_view text) {
  std::string_view data = trim_unicode(text);
  constexpr std::string_view kMarker = "base64,";
  if (auto at = data.find(kMarker); at != std::string_view::npos) data = data.substr(at + kMarker.size());
  if (data.empty()) return make_error("vision needs an image");
  if (data.size() > kMaxImageBase64) return make_error("image exceeds the 8 MB vision limit");
  auto bytes = base64_decode(data);
  if (!bytes.ok()) return make_error("image is not valid base64");
  return bytes;
}

Result<image::RgbaImage> decode_vision_image(std::string_view bytes) {
  // The refusal names PNG whatever the format: the page's texts expect this sentence.
  auto header = image::read_image_header(bytes);
  if (!header.ok()) return make_error("image is not a readable PNG");
  const auto in_range = [](uint32_t side) { return side >= 1 && side <= kMaxImageSide; };
  if (!in_range(header->width) || !in_range(header->height)) return make_error("image dimensions out of range");
  auto pixels = image::decode_image(bytes);
  if (!pixels.ok()) return make_error("image is not a readable PNG");
  return pixels;
}

}  // namespace orvane::vision
