// ground_target: the tiers in order (accessibility tree, text recognition, the
// retired model), the first that decides wins; this program's windows left out.
#include "vision/grounding.h"


#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "core/caught.h"
#include "core/log.h"
#include "core/unicode.h"
#include "desktop_control/displays.h"
#include "image/image_codec.h"
#include "vision/screen_text.h"

namespace orvane::vision {
namespace {

constexpr float kElementConfidence = 0.95F;
constexpr float kTextConfidence = 0.9F;
// How long a raised window may take to come to the front, and how often to look.
constexpr std::chrono::milliseconds kRaiseWait{1000};
constexpr std::chrono::milliseconds kRaisePoll{50};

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

// What the screen showed when no tier decided, as a sentence that goes before
// the retired-model sentence.
struct Seen {
  size_t element_matches = 0;
  size_t text_matches = 0;
  size_t only_in_longer_text = 0;
};

std::string quoted(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "the target"; }

std::string what_was_seen(const Seen& seen, const std::optional<std::string>& text) {
  const size_t several = std::max(seen.element_matches, seen.text_matches);
  if (several > 1) {
    return "More than one thing on screen matches " + quoted(text) + " (" + std::to_string(several) +
           " found), so none was chosen.";
  }
  if (seen.only_in_longer_text > 0) {
    return "The word " + quoted(text) + " shows on screen only inside longer text, not as a control of its own.";
  }
  return "Nothing on screen matches " + quoted(text) + ".";
}

// The words of the chosen display, each window read on its own; this
// program's windows left out. Without a list of windows the screen is read whole.
Result<std::vector<OcrWord>> screen_words(const platform::HostSeams& seams, const image::RgbaImage& shot,
                                          const desktop_control::DisplayInfo& display,
                                          const std::set<int64_t>& own_pids, Look look) {
  std::vector<platform::TopLevelWindow> windows;
  if (auto connection = seams.displays->open(); connection.ok()) {
    auto listed = (*connection)->top_level_windows();
    if (listed.ok()) windows = std::move(listed).value();
  }
  return read_display_words(*seams.ocr, shot, display.x, display.y, windows, own_pids, look);
}

// Whether the point shows the element's window: the element's window is the
// one of its process, holding the point, whose rectangle is nearest the box the
// tree gives its top-level window. It shows the point when no window above it
// holds the point too. Without a list of windows nothing can be told.
enum class Shown { kOnTop, kCovered, kUnknown };

struct Cover {
  Shown shown = Shown::kUnknown;
  std::optional<uint64_t> window;  // the element's window, to raise
};

bool holds(const platform::WindowRect& r, ScreenPoint p) {
  return int64_t{p.x} >= r.x && int64_t{p.y} >= r.y && int64_t{p.x} < int64_t{r.x} + r.width &&
         int64_t{p.y} < int64_t{r.y} + r.height;
}

int64_t distance(const platform::WindowRect& r, const platform::ElementBox& b) {
  return std::abs(int64_t{r.x} - b.left) + std::abs(int64_t{r.y} - b.top) +
         std::abs(int64_t{r.x} + r.width - b.right) + std::abs(int64_t{r.y} + r.height - b.bottom);
}

Cover cover_at(const std::vector<platform::TopLevelWindow>& windows, const ElementSearch& element, ScreenPoint point) {
  std::optional<size_t> top;
  std::optional<size_t> own;
  int64_t best = INT64_MAX;
  for (size_t i = 0; i < windows.size(); ++i) {
    const auto& window = windows[i];
    if (!holds(window.rect, point)) continue;
    top = i;
    if (element.pid != 0 && window.pid != 0 && window.pid != element.pid) continue;
    const int64_t off = element.window_box ? distance(window.rect, *element.window_box) : 0;
    // Of equally near windows the higher one, as the tree cannot tell them apart.
    if (off <= best) {
      best = off;
      own = i;
    }
  }
  if (!top) return {};
  if (own) return {*own == *top ? Shown::kOnTop : Shown::kCovered, windows[*own].id};
  // None of the element's windows holds the point: another program's window does.
  if (element.pid != 0 && windows[*top].pid != 0) return {Shown::kCovered, std::nullopt};
  return {};
}

Result<std::vector<platform::TopLevelWindow>> stack_of(const platform::HostSeams& seams) {
  auto connection = seams.displays->open();
  if (!connection.ok()) return connection.error();
  return (*connection)->top_level_windows();
}

// A covered element's window is brought to the front, and the stack read again
// until the point shows it (the window manager acts in its own time). Fails
// with the sentence when the element stays covered.
Status uncover(const platform::HostSeams& seams, const SearchSettings& settings, const ElementSearch& element,
               ScreenPoint point, const std::string& text) {
  const Error covered = make_error("\"" + text + "\" is covered by another window.");
  auto windows = stack_of(seams);
  if (!windows.ok()) return ok_status();
  Cover cover = cover_at(*windows, element, point);
  if (cover.shown != Shown::kCovered) return ok_status();
  if (!cover.window) return covered;
  auto connection = seams.displays->open();
  if (!connection.ok()) return covered;
  if (auto raised = (*connection)->activate_window(*cover.window); !raised.ok()) {
    log::warn(log::kVision, "cannot raise the window of {}: {}", text, raised.error().message);
    return covered;
  }
  const auto start = settings.now();
  while (true) {
    windows = (*connection)->top_level_windows();
    if (!windows.ok()) return covered;
    if (cover_at(*windows, element, point).shown == Shown::kOnTop) return ok_status();
    if (settings.now() - start >= kRaiseWait) return covered;
    settings.sleep(kRaisePoll);
  }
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

Result<GroundingResult> run_grounding(const platform::HostSeams& seams, const SearchSettings& settings,
                                      const SemanticTarget& target, std::optional<uint32_t> display_id) {
  if (trim_unicode(target.description).empty() && blank(target.text) && blank(target.kind)) {
    return make_error("grounding target must name a description, text, or kind");
  }
  auto displays = desktop_control::enumerate_displays(*seams.displays);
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

  // Read afresh: WebKit's processes come and go with the page.
  SearchSettings search = settings;
  search.own_pids = seams.own_processes ? seams.own_processes() : std::set<int64_t>{};
  auto element = find_automation_element(*seams.accessibility, target, search);
  if (!element.ok()) return element.error();
  if (element->box) {
    auto answer = element_answer(target, *element->box, *displays);
    if (!answer.ok() || !answer->success) return answer;
    const auto text = split_role_word(*target_match_text(target)).text;
    if (auto shown = uncover(seams, search, *element, *answer->point, text); !shown.ok()) {
      return grounding_failure(target.description, "uia", shown.error().message);
    }
    return answer;
  }

  auto screenshot = desktop_control::capture_display_pixels(*seams.displays, display_id);
  if (!screenshot.ok()) return screenshot.error();
  std::vector<OcrWord> words;
  auto recognised = screen_words(seams, *screenshot, display, search.own_pids, Look::kFirst);
  if (recognised.ok()) {
    words = std::move(recognised).value();
  } else {
    log::warn(log::kVision, "OCR tier unavailable, continuing without it: {}", recognised.error().message);
  }

  const auto full_text = target_match_text(target);
  const auto match_text = full_text ? std::optional(split_role_word(*full_text).text) : std::nullopt;
  std::vector<OcrMatch> matches = match_text ? match_ocr_text(words, *match_text) : std::vector<OcrMatch>{};
  // Not found at all: the parts whose smallish text was read at its own size
  // are read once more, enlarged, and those words alone are searched.
  if (recognised.ok() && match_text && matches.empty()) {
    auto closer = screen_words(seams, *screenshot, display, search.own_pids, Look::kCloser);
    if (closer.ok() && !closer->empty()) {
      auto found = match_ocr_text(*closer, *match_text);
      if (!found.empty()) {
        words = std::move(closer).value();
        matches = std::move(found);
      }
    }
  }
  Seen seen{element->matches, matches.size(), 0};
  // A target that names an element: its words inside a label or a sentence
  // ("press Save to keep it") are not that element.
  if (element->exact_name) {
    std::erase_if(matches, [&](const OcrMatch& m) { return inside_longer_line(words, m.first, m.last); });
    seen.only_in_longer_text = seen.text_matches - matches.size();
    seen.text_matches = matches.size();
  }
  if (matches.size() == 1) {
    const OcrWord word = match_box(words, matches.front());
    auto box = image_box_to_units(word.left, word.top, word.right, word.bottom, screenshot->width,
                                  screenshot->height);
    if (!box) return make_error("OCR match for '" + *match_text + "' lies outside the screenshot bounds");
    const ScreenPoint point{saturate(int64_t{nearest((word.left + word.right) * 0.5F)} + display.x),
                            saturate(int64_t{nearest((word.top + word.bottom) * 0.5F)} + display.y)};
    return finish_grounding(target.description, *box, point, kTextConfidence, "ocr",
                            "unique on-screen text match via ocr");
  }
  if (matches.size() > 1) {
    const bool usable = std::any_of(matches.begin(), matches.end(), [&](const OcrMatch& m) {
      const OcrWord word = match_box(words, m);
      return word.left < word.right && word.top < word.bottom;
    });
    if (!usable) return make_error("ambiguous matches have no usable boxes");
  } else {
    // The screenshot as a model would be given it; no model remains to ask.
    const std::string_view pixels(reinterpret_cast<const char*>(screenshot->pixels.data()),
                                  screenshot->pixels.size());
    auto prepared = prepare_model_image(pixels, screenshot->width, screenshot->height);
    if (!prepared.ok()) return prepared.error();
  }
  return make_error(what_was_seen(seen, match_text) + " " + local_model_endpoint().message);
}

Reply ground_guarded(const platform::HostSeams& seams, const SearchSettings& settings, const SemanticTarget& target,
                     std::optional<uint32_t> display_id) {
  auto answer =
      caught([&seams, &settings, &target, display_id] { return run_grounding(seams, settings, target, display_id); });
  if (!answer.ok()) return make_error("Grounding task failed: " + answer.error().message);
  if (!answer->ok()) return answer->error();
  return grounding_json(answer->value());
}

Reply ground_target(const platform::HostSeams& seams, SemanticTarget target, std::optional<uint32_t> display_id) {
  return ground_guarded(seams, SearchSettings{}, target, display_id);
}

}  // namespace orvane::vision
