// UTF-8 validity of outside text (whole, and a word at a time over ASCII), its
// lossy repair, one replacement per maximal invalid sequence, and the character
// count the caps on names, prompts and typed text use.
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

TEST(Utf8Text, CountsCharactersNotBytes) {
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 0},
      {"~", 1},
      {"\u00e9", 1},                   // two bytes, one character: "é" is a one-character folder like "~"
      {"\u20ac\U0001F600", 2},         // three and four bytes
      {"a\u00e9b\u20acc\U0001F600", 6},
      {std::string(2000, 'a'), 2000},
      {std::string(1000, 'a') + std::string(1000, '\xc3') + "", 2000},  // lead bytes alone still count one each
      {"\x80\x80", 0},                  // stray continuation bytes start nothing
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(utf8_char_count(text), count) << text;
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
