// Turning what a grounding tier found into an answer: boxes in reference units,
// words into phrases, the best match.
#include "vision/fusion.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/unicode.h"

namespace orvane {

// Accepts an object keyed by name or an array of exactly three values in field order. Only
// description is required, and an absent or null text or kind leaves that optional empty.
Result<vision::SemanticTarget> ArgDecoder<vision::SemanticTarget>::decode(const json& value) {
  // Field order as declared: text, kind, description.
  std::array<const json*, 3> fields{};
  constexpr std::array<const char*, 3> kNames{"text", "kind", "description"};
  if (value.is_object()) {
    for (size_t i = 0; i < kNames.size(); ++i) {
      auto it = value.find(kNames[i]);
      if (it != value.end()) fields[i] = &*it;
    }
    // A missing text or kind is not an error; only description must be present.
    if (fields[2] == nullptr) return make_error("missing field `description`");
  } else if (value.is_array()) {
    if (value.size() != 3) {
      return make_error("invalid length " + std::to_string(value.size()) +
                        ", expected struct SemanticTarget with 3 elements");
    }
    for (size_t i = 0; i < 3; ++i) fields[i] = &value[i];
  } else {
    return make_error(invalid_type(value, "struct SemanticTarget"));
  }
  vision::SemanticTarget target;
  for (size_t i = 0; i < 2; ++i) {
    // A null counts as absent; any other non-string value fails with the string decoder's error.
    if (fields[i] == nullptr || fields[i]->is_null()) continue;
    auto text = ArgDecoder<std::string>::decode(*fields[i]);
    if (!text.ok()) return text.error();
    (i == 0 ? target.text : target.kind) = std::move(text).value();
  }
  auto description = ArgDecoder<std::string>::decode(*fields[2]);
  if (!description.ok()) return description.error();
  target.description = std::move(description).value();
  return target;
}

namespace vision {
namespace {

bool has_white_space(std::string_view text) {
  // One character at a time through the shared trimming rule: a character that
  // trims away is white space.
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view one = text.substr(i, length);
    if (trim_unicode(one).empty()) return true;
    i += length;
  }
  return false;
}

}  // namespace

// A blank text falls back to the description: text "  " with description " Save " gives "Save".
// Both blank gives none, which the element search takes as nothing to look for.
std::optional<std::string> target_match_text(const SemanticTarget& target) {
  if (target.text) {
    const std::string_view text = trim_unicode(*target.text);
    if (!text.empty()) return std::string(text);
  }
  const std::string_view description = trim_unicode(target.description);
  if (!description.empty()) return std::string(description);
  return std::nullopt;
}

RoleSplit split_role_word(std::string_view match_text) {
  static constexpr std::string_view kRoleWords[] = {"button", "field", "box", "link",
                                                    "tab",    "menu",  "icon", "checkbox"};
  const std::string_view text = trim_unicode(match_text);
  // Where the last word starts: just past the last white-space character.
  size_t last_start = std::string_view::npos;
  // The lead byte gives the UTF-8 sequence length: under 0x80 one byte, under 0xE0 two, under 0xF0
  // three, otherwise four. A sequence that trims to nothing is white space, and the last word
  // starts after it.
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (trim_unicode(text.substr(i, length)).empty()) last_start = i + length;
    i += length;
  }
  // With no white space the text is one word and is kept whole, so "button" alone stays the text
  // with no role.
  if (last_start == std::string_view::npos || last_start >= text.size()) return {std::string(text), ""};
  const std::string last = to_lower_unicode(text.substr(last_start));
  for (std::string_view word : kRoleWords) {
    // Only the last word is lower-cased for the test, and the remaining text keeps its case: "Note
    // text Field" gives {"Note text", "field"}.
    if (last == word) return {std::string(trim_unicode(text.substr(0, last_start))), std::string(word)};
  }
  return {std::string(text), ""};
}

// Backend roles are compared lower-cased. The substring tests are broad: "box" also accepts "check
// box" and "combo box", and "menu" accepts "menu item" and "menu bar". "button" leaves out "radio
// button".
bool role_matches(std::string_view role_word, std::string_view role_name) {
  const std::string role = ascii_lower(role_name);
  const auto has = [&](std::string_view part) { return role.find(part) != std::string::npos; };
  const bool text_entry = role == "text" || role == "entry" || role == "password text" || role == "editbar" ||
                          role == "spin button";
  if (role_word == "button") return has("button") && role != "radio button";
  if (role_word == "field") return text_entry;
  if (role_word == "box") return text_entry || has("box");
  if (role_word == "link") return has("link");
  if (role_word == "tab") return role == "page tab";
  if (role_word == "menu") return has("menu");
  if (role_word == "icon") return role == "icon" || role == "image";
  if (role_word == "checkbox") return has("check box") || has("check menu item");
  return false;
}

namespace {

// Whether two words sit on one line: the other word's middle within this
// word's height, and the gap between them no wider than about two letters.
bool beside(const OcrWord& word, const OcrWord& other) {
  // Height is at least 1 so a flat box still has a band. For a word with top 10 and bottom 30, the
  // height is 20 and the middle 20, so another word's middle must lie within 10..30 and the gap be
  // at most 30.
  const float height = std::max(1.0F, word.bottom - word.top);
  const float middle = (word.top + word.bottom) / 2;
  const float other_middle = (other.top + other.bottom) / 2;
  if (std::abs(other_middle - middle) > height / 2) return false;
  // The gap is measured from whichever side the other word lies. Overlapping boxes give a negative
  // gap and count as beside.
  const float gap = std::max(other.left - word.right, word.left - other.right);
  return gap <= 1.5F * height;
}

}  // namespace

bool inside_longer_line(const std::vector<OcrWord>& words, size_t first, size_t last) {
  for (size_t i = 0; i < words.size(); ++i) {
    // Words of the run itself are skipped, and only its two end words are tested against the rest.
    if (i >= first && i <= last) continue;
    if (beside(words[first], words[i]) || beside(words[last], words[i])) return true;
  }
  return false;
}

bool inside_longer_line(const std::vector<OcrWord>& words, size_t index) {
  return inside_longer_line(words, index, index);
}

json grounding_json(const GroundingResult& result) {
  json out = json::object();
  out["success"] = result.success;
  out["target"] = result.target;
  // Absent values are written as explicit nulls, so every key is always present.
  if (result.bbox) {
    out["bbox"] = {{"x1", result.bbox->x1}, {"y1", result.bbox->y1}, {"x2", result.bbox->x2}, {"y2", result.bbox->y2}};
  } else {
    out["bbox"] = nullptr;
  }
  if (result.point) {
    out["point"] = {{"x", result.point->x}, {"y", result.point->y}};
  } else {
    out["point"] = nullptr;
  }
  out["confidence"] = static_cast<double>(result.confidence);
  out["source"] = result.source;
  out["verified"] = result.verified;
  out["detail"] = result.detail;
  return out;
}

std::optional<UnitBox> box_to_region_units(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x,
                                           int32_t y, int64_t width, int64_t height) {
  // An empty or negative region size gives none rather than a division by zero.
  if (width <= 0 || height <= 0) return std::nullopt;
  // Offsets are the edge minus the origin in 32-bit arithmetic; one that does not
  // fit (or is negative) lies outside the region.
  const auto unit = [](int32_t edge, int32_t origin, int64_t size) -> std::optional<uint16_t> {
    // The offset is taken in 64 bits, so edge minus origin cannot overflow. With left 150, x 100
    // and width 1000, the offset 50 gives 50 units.
    const int64_t offset = int64_t{edge} - origin;
    if (offset < 0 || offset > INT32_MAX) return std::nullopt;
    // Integer division truncates. A right edge at x + width gives exactly 1000, and anything past
    // it is refused.
    const uint64_t units = static_cast<uint64_t>(offset) * 1000U / static_cast<uint64_t>(size);
    if (units > 1000) return std::nullopt;
    return static_cast<uint16_t>(units);
  };
  const auto x1 = unit(left, x, width);
  const auto y1 = unit(top, y, height);
  const auto x2 = unit(right, x, width);
  const auto y2 = unit(bottom, y, height);
  // Inverted rectangles are refused, but zero-width ones pass here; finish_grounding refuses
  // those.
  if (!x1 || !y1 || !x2 || !y2 || *x2 < *x1 || *y2 < *y1) return std::nullopt;
  return UnitBox{*x1, *y1, *x2, *y2};
}

std::optional<UnitBox> image_box_to_units(float left, float top, float right, float bottom, uint32_t width,
                                          uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const auto unit = [](float v, uint32_t size) -> std::optional<uint16_t> {
    // NaN, infinities and negatives are refused before any arithmetic.
    if (!std::isfinite(v) || v < 0.0F) return std::nullopt;  // -0.0 passes
    // The cast truncates toward zero: 960 in a 1920-pixel-wide image gives 500.
    const double units = static_cast<double>(v) * 1000.0 / size;
    if (units > 1000.0) return std::nullopt;
    return static_cast<uint16_t>(units);  // within 0..1000, so the cut to 0..65535 changes nothing
  };
  const auto x1 = unit(left, width);
  const auto y1 = unit(top, height);
  const auto x2 = unit(right, width);
  const auto y2 = unit(bottom, height);
  if (!x1 || !y1 || !x2 || !y2 || *x1 > *x2 || *y1 > *y2) return std::nullopt;
  return UnitBox{*x1, *y1, *x2, *y2};
}

std::string_view without_border_marks(std::string_view word) {
  constexpr std::string_view kMarks = "()[]{}<>|";
  const std::string_view trimmed = trim_unicode(word);
  // "[Rename" becomes "Rename" and "photos)" becomes "photos". A word of marks only, such as "||",
  // has no start and is returned trimmed but whole.
  const size_t start = trimmed.find_first_not_of(kMarks);
  if (start == std::string_view::npos) return trimmed;
  const size_t end = trimmed.find_last_not_of(kMarks);
  return trimmed.substr(start, end - start + 1);
}

namespace {

// The words of `text`, split at Unicode white space, lower-cased and without border marks.
std::vector<std::string> match_words(std::string_view text) {
  std::vector<std::string> out;
  std::string_view rest = text;
  while (true) {
    // The word's position within rest is taken from its pointer, so rest moves on just past it and
    // the loop ends at the first empty word.
    const std::string_view word = first_word(rest);
    if (word.empty()) break;
    out.push_back(to_lower_unicode(without_border_marks(word)));
    rest = rest.substr(static_cast<size_t>(word.data() - rest.data()) + word.size());
  }
  return out;
}

}  // namespace

std::vector<OcrMatch> match_ocr_text(const std::vector<OcrWord>& words, std::string_view match_text) {
  const std::vector<std::string> wanted = match_words(match_text);
  // A blank text gives no matches at all, not a match at every position.
  if (wanted.empty()) return {};
  std::vector<std::string> read;
  read.reserve(words.size());
  for (const auto& word : words) read.push_back(to_lower_unicode(without_border_marks(word.text)));
  std::vector<OcrMatch> found;
  // Every start position is tried, so runs can overlap: "ok ok" over the words "ok ok ok" gives
  // the runs 0..1 and 1..2.
  for (size_t first = 0; first + wanted.size() <= words.size(); ++first) {
    bool same = true;
    for (size_t k = 0; k < wanted.size() && same; ++k) {
      // Each word after the first must also sit beside the word before it, so equal words on
      // separate lines do not form a run.
      same = read[first + k] == wanted[k] && (k == 0 || beside(words[first + k - 1], words[first + k]));
    }
    if (same) found.push_back(OcrMatch{first, first + wanted.size() - 1});
  }
  return found;
}

OcrWord match_box(const std::vector<OcrWord>& words, const OcrMatch& match) {
  // The first word seeds the result, and each later word widens the box to the union and appends
  // its text after a space.
  OcrWord out = words[match.first];
  for (size_t i = match.first + 1; i <= match.last; ++i) {
    out.text += " " + words[i].text;
    out.left = std::min(out.left, words[i].left);
    out.top = std::min(out.top, words[i].top);
    out.right = std::max(out.right, words[i].right);
    out.bottom = std::max(out.bottom, words[i].bottom);
  }
  return out;
}

GroundingResult grounding_failure(const std::string& description, std::string_view source, std::string detail) {
  GroundingResult result;
  result.target = description;
  result.source = source;
  result.detail = std::move(detail);
  return result;
}

GroundingResult finish_grounding(const std::string& description, const UnitBox& box, ScreenPoint point,
                                 float confidence, std::string_view source, std::string detail) {
  // A zero-width or inverted box gives the failure result, so no point is offered to click.
  if (box.x1 >= box.x2 || box.y1 >= box.y2) {
    return grounding_failure(description, source, "verified box is degenerate — refusing to click");
  }
  GroundingResult result;
  result.success = true;
  result.verified = true;
  result.target = description;
  result.bbox = box;
  result.point = point;
  // Confidence is capped at 1 but not raised; a negative value is kept as it is.
  result.confidence = std::min(confidence, 1.0F);
  result.source = source;
  result.detail = std::move(detail);
  return result;
}

}  // namespace vision
}  // namespace orvane
