/// The grounding's shared types and the helpers that turn what a tier found
/// into an answer: boxes to 0..1000 units of a reference area, recognised words
/// matched against the target, and the final check before a point is offered.
/// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router/args.h"
#include "vision/ocr.h"

namespace orvane::vision {

/// What to find on screen.
struct SemanticTarget {
  std::optional<std::string> text;
  std::optional<std::string> kind;
  std::string description;
};

/// The trimmed text when not blank, else the trimmed description, else none.
std::optional<std::string> target_match_text(const SemanticTarget& target);

/// A match text with a trailing role word ("Settings button", "Note text
/// field") taken off: the text to look for, and the role the words name.
struct RoleSplit {
  std::string text;
  std::string role;  // empty when the text ends in no role word
};

/// The words that name a role: button, field, box, link, tab, menu, icon, checkbox.
/// A text that is only a role word keeps it.
RoleSplit split_role_word(std::string_view match_text);

/// Whether an element whose backend role is `role_name` ("push button",
/// "check box", "page tab", ...) is of the kind a role word names.
bool role_matches(std::string_view role_word, std::string_view role_name);

/// Whether word `index` shares a line with another word (a word inside a label
/// or a sentence rather than a control's own text).
bool inside_longer_line(const std::vector<OcrWord>& words, size_t index);
/// The same for the run of words `first`..`last`: another word beside either end.
bool inside_longer_line(const std::vector<OcrWord>& words, size_t first, size_t last);

/// A rectangle in 0..1000 units of a reference area.
struct UnitBox {
  uint16_t x1 = 0;
  uint16_t y1 = 0;
  uint16_t x2 = 0;
  uint16_t y2 = 0;
  bool operator==(const UnitBox&) const = default;
};

/// Absolute desktop pixels.
struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct GroundingResult {
  bool success = false;
  std::string target;
  std::optional<UnitBox> bbox;
  std::optional<ScreenPoint> point;
  float confidence = 0;
  std::string source;
  bool verified = false;
  std::string detail;
};

/// {success, target, bbox, point, confidence, source, verified, detail}, in that order.
json grounding_json(const GroundingResult& result);

/// An integer rectangle (left, top, right, bottom) in units of the region
/// (x, y, width, height); none when the region is empty or the rectangle does
/// not lie within it.
std::optional<UnitBox> box_to_region_units(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x,
                                           int32_t y, int64_t width, int64_t height);

/// A float box in image pixels in units of the image; none when the image is
/// empty or a coordinate is not finite, negative or past the image.
std::optional<UnitBox> image_box_to_units(float left, float top, float right, float bottom, uint32_t width,
                                          uint32_t height);

/// A recognised word without the marks a control's border leaves glued to it
/// when read as text ("[Rename" and "photos)" of a rounded button); a word of
/// marks alone stays as it is.
std::string_view without_border_marks(std::string_view word);

/// A run of consecutive recognised words, `first` to `last` inclusive.
struct OcrMatch {
  size_t first = 0;
  size_t last = 0;
  bool operator==(const OcrMatch&) const = default;
};

/// The runs of words (in word order) that read as the match text: as many
/// consecutive words as the text has, side by side on one line, each equal to
/// its word of the text, case and border marks aside; none when the text is blank.
std::vector<OcrMatch> match_ocr_text(const std::vector<OcrWord>& words, std::string_view match_text);

/// One word spanning a run: the words' texts joined by a space, the union of their boxes.
OcrWord match_box(const std::vector<OcrWord>& words, const OcrMatch& match);

/// A success with the box and point, or the degenerate-box failure.
GroundingResult finish_grounding(const std::string& description, const UnitBox& box, ScreenPoint point,
                                 float confidence, std::string_view source, std::string detail);

/// A failure result of `source` with `detail`.
GroundingResult grounding_failure(const std::string& description, std::string_view source, std::string detail);

}  // namespace orvane::vision

namespace orvane {
/// `SemanticTarget` from its JSON object (or array, in field order).
template <>
struct ArgDecoder<vision::SemanticTarget> {
  static Result<vision::SemanticTarget> decode(const json& value);
};
}  // namespace orvane
