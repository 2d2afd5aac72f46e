// vision_read_text: the words of an image from the page, recognised on the
// blocking pool.
#include "vision/read_text.h"

#include "core/caught.h"
#include "vision/ask.h"
#include "vision/ocr.h"

namespace orvane::vision {

// Each step's failure is returned as the reply, so recognition runs only on an image that decoded
// from base64 and as a picture.
Reply read_screen_text(platform::OcrEngine& engine, const std::string& image_base64) {
  auto bytes = decode_vision_base64(image_base64);
  if (!bytes.ok()) return bytes.error();
  auto image = decode_vision_image(*bytes);
  if (!image.ok()) return image.error();
  // The view points into the decoded image's bytes and is valid until the function returns.
  std::string_view pixels(reinterpret_cast<const char*>(image->pixels.data()), image->pixels.size());
  auto words = recognize_text(engine, pixels, image->width, image->height);
  if (!words.ok()) return words.error();
  json list = json::array();
  // Words past kMaxOcrWords are dropped: with 2500 recognised, the first 2000 in reading order are
  // sent.
  for (size_t i = 0; i < words->size() && i < kMaxOcrWords; ++i) list.push_back(ocr_word_json((*words)[i]));
  return list;
}

Reply vision_read_text(const platform::HostSeams& seams, std::string image_base64) {
  auto reply = caught([&engine = *seams.ocr, &image_base64] { return read_screen_text(engine, image_base64); });
  // A failure from caught gets the "OCR task failed: " prefix. An error reply from
  // read_screen_text is returned as it is.
  if (!reply.ok()) return make_error("OCR task failed: " + reply.error().message);
  return std::move(reply).value();
}

}  // namespace orvane::vision
