#include "vision/ocr.h"

#include <algorithm>
#include <cmath>
#include <semaphore>
#include <thread>

#include "core/unicode.h"

namespace orvane::vision {
namespace {

unsigned recognition_limit() {
  const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
  return std::min(4U, processors);
}

std::counting_semaphore<64>& recognition_slots() {
  static std::counting_semaphore<64> slots(static_cast<std::ptrdiff_t>(kMaxConcurrentRecognitions));
  return slots;
}

class SlotGuard {
 public:
  SlotGuard() { recognition_slots().acquire(); }
  ~SlotGuard() { recognition_slots().release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
};

// Grey levels (ITU-R BT.601 luma) of RGBA, enlarged by `factor` with bilinear sampling.
platform::GrayImage prepare(std::string_view rgba, uint32_t width, uint32_t height, double factor) {
  std::vector<uint8_t> gray(static_cast<size_t>(width) * height);
  const auto* src = reinterpret_cast<const uint8_t*>(rgba.data());
  for (size_t i = 0; i < gray.size(); ++i) {
    const uint8_t* p = src + i * 4;
    gray[i] = static_cast<uint8_t>((299U * p[0] + 587U * p[1] + 114U * p[2] + 500U) / 1000U);
  }
  platform::GrayImage out;
  if (factor <= 1.0) {
    out.width = width;
    out.height = height;
    out.pixels = std::move(gray);
    return out;
  }
  out.width = static_cast<uint32_t>(std::lround(width * factor));
  out.height = static_cast<uint32_t>(std::lround(height * factor));
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  const double sx = static_cast<double>(width) / out.width;
  const double sy = static_cast<double>(height) / out.height;
  for (uint32_t y = 0; y < out.height; ++y) {
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(height - 1));
    const auto y0 = static_cast<uint32_t>(fy);
    const uint32_t y1 = std::min(y0 + 1, height - 1);
    const double wy = fy - y0;
    for (uint32_t x = 0; x < out.width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(width - 1));
      const auto x0 = static_cast<uint32_t>(fx);
      const uint32_t x1 = std::min(x0 + 1, width - 1);
      const double wx = fx - x0;
      const auto at = [&](uint32_t px, uint32_t py) { return static_cast<double>(gray[size_t{py} * width + px]); };
      const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
      const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
      out.pixels[size_t{y} * out.width + x] = static_cast<uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
    }
  }
  return out;
}

}  // namespace

const unsigned kMaxConcurrentRecognitions = recognition_limit();

json ocr_word_json(const OcrWord& word) {
  json out = json::object();
  out["text"] = word.text;
  out["left"] = static_cast<double>(word.left);
  out["top"] = static_cast<double>(word.top);
  out["right"] = static_cast<double>(word.right);
  out["bottom"] = static_cast<double>(word.bottom);
  return out;
}

double upscale_factor(uint32_t width, uint32_t height) {
  const double pixels = static_cast<double>(width) * height;
  if (pixels <= 0) return 1.0;
  const double factor = std::min(kMaxUpscale, std::sqrt(static_cast<double>(kUpscalePixelBudget) / pixels));
  return factor > 1.0 ? factor : 1.0;
}

Result<std::vector<std::string>> list_ocr_languages(platform::OcrEngine& engine) {
  auto languages = engine.languages();
  if (!languages.ok()) return languages.error();
  std::stable_partition(languages->begin(), languages->end(),
                        [](const std::string& tag) { return ascii_lower(tag).starts_with("en"); });
  return languages;
}

bool has_ocr_language(platform::OcrEngine& engine) {
  auto languages = list_ocr_languages(engine);
  return languages.ok() && !languages->empty();
}

Result<std::vector<OcrWord>> recognize_text(platform::OcrEngine& engine, std::string_view rgba, uint32_t width,
                                            uint32_t height) {
  auto languages = list_ocr_languages(engine);
  if (!languages.ok()) return languages.error();
  if (languages->empty()) {
    return make_error(
        "no OCR language packs installed — install a Tesseract language pack such as tesseract-ocr-eng");
  }
  if (width == 0 || height == 0) return make_error("OCR needs a non-empty screenshot");
  const uint64_t expected = uint64_t{width} * height * 4;  // 32-bit sides cannot overflow 64 bits
  if (rgba.size() != expected) {
    return make_error("screenshot bytes (" + std::to_string(rgba.size()) + ") do not match dimensions (" +
                      std::to_string(expected) + ")");
  }

  const double factor = upscale_factor(width, height);
  SlotGuard slot;
  const platform::GrayImage prepared = prepare(rgba, width, height, factor);
  auto found = engine.recognize(prepared, languages->front());
  if (!found.ok()) return found.error();

  const double back_x = static_cast<double>(width) / prepared.width;
  const double back_y = static_cast<double>(height) / prepared.height;
  std::vector<OcrWord> words;
  for (auto& word : *found) {
    if (trim_unicode(word.text).empty()) continue;
    words.push_back(OcrWord{std::move(word.text), static_cast<float>(word.left * back_x),
                            static_cast<float>(word.top * back_y), static_cast<float>(word.right * back_x),
                            static_cast<float>(word.bottom * back_y)});
  }
  return words;
}

}  // namespace orvane::vision
