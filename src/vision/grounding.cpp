#include "vision/grounding.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/unicode.h"
#include "desktop_control/displays.h"
#include "image/image_codec.h"
#include "runtime/runtime.h"

namespace orvane::vision {
namespace {

constexpr float kElementConfidence = 0.95F;
constexpr float kTextConfidence = 0.9F;

int32_t saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The nearest whole number of a float, halves away from zero, saturated; NaN gives 0.
int32_t nearest(float value) {
  if (std::isnan(value)) return 0;
  const float rounded = std::round(value);
  if (rounded >= 2147483648.0F) return INT32_MAX;
  if (rounded < -2147483648.0F) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

bool blank(const std::optional<std::string>& text) { return !text || trim_unicode(*text).empty(); }

// Words whose centre lies in one of this program's own windows are its own text.
std::vector<OcrWord> outside_own_windows(std::vector<OcrWord> words, const desktop_control::DisplayInfo& display,
                                         GroundingSystem& system) {
  if (system.search.own_pid == 0 || words.empty()) return words;
  auto connection = system.displays.open();
  if (!connection.ok()) return words;
  auto windows = (*connection)->process_windows(system.search.own_pid);
  if (!windows.ok() || windows->empty()) return words;
  std::erase_if(words, [&](const OcrWord& word) {
    const double cx = display.x + (static_cast<double>(word.left) + static_cast<double>(word.right)) / 2;
    const double cy = display.y + (static_cast<double>(word.top) + static_cast<double>(word.bottom)) / 2;
    return std::any_of(windows->begin(), windows->end(), [&](const platform::WindowRect& w) {
      return cx >= w.x && cy >= w.y && cx < static_cast<double>(w.x) + w.width &&
             cy < static_cast<double>(w.y) + w.height;
    });
  });
  return words;
}

Result<GroundingResult> element_answer(const SemanticTarget& target, const platform::ElementBox& rect,
                                       const std::vector<desktop_control::DisplayInfo>& displays) {
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const auto& d : displays) {
    left = std::min<int64_t>(left, d.x);
    top = std::min<int64_t>(top, d.y);
    right = std::max<int64_t>(right, int64_t{d.x} + d.width);
    bottom = std::max<int64_t>(bottom, int64_t{d.y} + d.height);
  }
  if (right <= left || bottom <= top) return make_error("no usable display found");
  auto box = box_to_region_units(rect.left, rect.top, rect.right, rect.bottom, saturate(left), saturate(top),
                                 right - left, bottom - top);
  if (!box) return make_error("matched element lies outside the desktop bounds");
  // Integer centre, truncating toward zero, as the element reports it.
  const ScreenPoint point{static_cast<int32_t>((int64_t{rect.left} + rect.right) / 2),
                          static_cast<int32_t>((int64_t{rect.top} + rect.bottom) / 2)};
  return finish_grounding(target.description, *box, point, kElementConfidence, "uia",
                          "unique on-screen match via uia");
}

}  // namespace

Error local_model_endpoint() { return make_error(std::string(kRetiredModelSentence)); }

Result<std::string> prepare_model_image(std::string_view rgba, uint32_t width, uint32_t height) {
  const uint64_t expected = uint64_t{width} * height * 4;
  if (rgba.size() < expected) return make_error("screenshot bytes do not match dimensions");
  if (width == 0 && height == 0) return make_error("cannot ground an empty screenshot");
  image::RgbaImage picture{width, height, std::vector<uint8_t>(rgba.begin(), rgba.begin() + expected)};
  const uint32_t longer = std::max(width, height);
  if (longer > kModelImageSide) {
    const auto scaled = [&](uint32_t side) {
      const double exact = static_cast<double>(side) * kModelImageSide / longer;
      return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(exact)));
    };
    auto resized = image::resize_image(picture, scaled(width), scaled(height));
    if (!resized.ok()) return make_error("cannot encode VLM input: " + resized.error().message);
    picture = std::move(resized).value();
  }
  auto png = image::encode_png(picture);
  if (!png.ok()) return make_error("cannot encode VLM input: " + png.error().message);
  return png;
}

GroundingSystem host_grounding_system() {
  SearchSettings search;
  search.own_pid = static_cast<int64_t>(getpid());
  return GroundingSystem{platform::system_display_source(), platform::system_ocr_engine(),
                         platform::system_accessibility_source(), std::move(search)};
}

Result<GroundingResult> run_grounding(GroundingSystem& system, const SemanticTarget& target,
                                      std::optional<uint32_t> display_id) {
  if (trim_unicode(target.description).empty() && blank(target.text) && blank(target.kind)) {
    return make_error("grounding target must name a description, text, or kind");
  }
  auto displays = desktop_control::enumerate_displays(system.displays);
  if (!displays.ok()) return displays.error();
  const desktop_control::DisplayInfo* chosen = nullptr;
  for (const auto& display : *displays) {
    if (display_id ? display.id == *display_id : display.is_primary) {
      chosen = &display;
      break;
    }
  }
  if (chosen == nullptr) return make_error("no display matches the requested id");
  const desktop_control::DisplayInfo display = *chosen;

  auto element = find_automation_element(system.accessibility, target, system.search);
  if (!element.ok()) return element.error();
  if (*element) return element_answer(target, **element, *displays);

  auto screenshot = desktop_control::capture_display_pixels(system.displays, display_id);
  if (!screenshot.ok()) return screenshot.error();
  const std::string_view pixels(reinterpret_cast<const char*>(screenshot->pixels.data()), screenshot->pixels.size());
  std::vector<OcrWord> words;
  auto recognised = recognize_text(system.ocr, pixels, screenshot->width, screenshot->height);
  if (recognised.ok()) {
    words = outside_own_windows(std::move(recognised).value(), display, system);
  } else {
    log::warn(log::kVision, "OCR tier unavailable, continuing without it: {}", recognised.error().message);
  }

  const auto match_text = target_match_text(target);
  const std::vector<size_t> matches = match_text ? match_ocr_text(words, *match_text) : std::vector<size_t>{};
  if (matches.size() == 1) {
    const OcrWord& word = words[matches.front()];
    auto box = image_box_to_units(word.left, word.top, word.right, word.bottom, screenshot->width,
                                  screenshot->height);
    if (!box) return make_error("OCR match for '" + *match_text + "' lies outside the screenshot bounds");
    const ScreenPoint point{saturate(int64_t{nearest((word.left + word.right) * 0.5F)} + display.x),
                            saturate(int64_t{nearest((word.top + word.bottom) * 0.5F)} + display.y)};
    return finish_grounding(target.description, *box, point, kTextConfidence, "ocr",
                            "unique on-screen text match via ocr");
  }
  if (matches.size() > 1) {
    const bool usable = std::any_of(matches.begin(), matches.end(), [&](size_t i) {
      return words[i].left < words[i].right && words[i].top < words[i].bottom;
    });
    if (!usable) return make_error("ambiguous matches have no usable boxes");
  } else {
    // The screenshot as a model would be given it; no model remains to ask.
    auto prepared = prepare_model_image(pixels, screenshot->width, screenshot->height);
    if (!prepared.ok()) return prepared.error();
  }
  return local_model_endpoint();
}

Reply ground_target_with(GroundingSystem& system, const SemanticTarget& target, std::optional<uint32_t> display_id) {
  auto answer = runtime::run_blocking([&system, &target, display_id] { return run_grounding(system, target, display_id); });
  if (!answer.ok()) return make_error("Grounding task failed: " + answer.error().message);
  if (!answer->ok()) return answer->error();
  return grounding_json(answer->value());
}

Reply ground_target(SemanticTarget target, std::optional<uint32_t> display_id) {
  static GroundingSystem system = host_grounding_system();
  return ground_target_with(system, target, display_id);
}

}  // namespace orvane::vision
