// UTF-8 validity of outside text (whole, and a word at a time over ASCII) and
// its lossy repair, one replacement per maximal invalid sequence.
#include "core/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

TEST(Utf8Text, ValidationAcceptsNulAndRefusesBrokenSequences) {
  EXPECT_TRUE(is_valid_utf8(std::string_view("a\0b", 3)));
  EXPECT_TRUE(is_valid_utf8("é😀"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a UTF-16 surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
}

TEST(Utf8Text, AsciiSkippedByWordsOtherRunsValidated) {
  using namespace std::string_literals;
  const std::string ascii7 = "abcdefg";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"a\0b\0\0"s, true},
      {ascii7 + "\u00e9", true},             // a character across the first word boundary
      {ascii7 + "a\u20ac" + ascii7 + "a", true},
      {std::string(64, 'a') + "\xf0\x9f\x98\x80", true},
      {ascii7 + "\xc3", false},              // cut at the end
      {ascii7 + "a\xc3" + ascii7, false},    // cut before ASCII
      {"\xc0\xaf", false},                  // overlong
      {"\xed\xa0\x80", false},             // a surrogate
      {std::string(16, 'a') + "\xff" + std::string(16, 'a'), false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_utf8_text(bytes), valid) << bytes;
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", r},
      {"\xC3", r},
      {"\xE2\x82", r},
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

}  // namespace
}  // namespace orvane
