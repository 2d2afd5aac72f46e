// The shared Unicode helpers: White_Space trimming and splitting, and
// lower-casing.
#include "core/unicode.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Unicode, EveryWhiteSpaceCodePointIsTrimmed) {
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                             0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Look-alikes that are not White_Space.
  for (char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x00}}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Unicode, TrimAndFirstWord) {
  const struct {
    const char* text;
    const char* trimmed;
    const char* first;
  } cases[] = {
      {"  ls -la  ", "ls -la", "ls"},
      {"\u3000\u00a0git\u2003status\u0085", "git\u2003status", "git"},
      {"\u200bls", "\u200bls", "\u200bls"},  // a zero-width space is part of the word
      {"", "", ""},
      {" \t\n", "", ""},
      {"\xff ls", "\xff ls", "\xff"},  // invalid bytes are never trimmed into
      {"ls \xc2", "ls \xc2", "ls"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode(c.text), c.trimmed) << c.text;
    EXPECT_EQ(first_word(c.text), c.first) << c.text;
  }
}

TEST(Unicode, LowerCasingIsFullUnicode) {
  EXPECT_EQ(to_lower_unicode("RM -RF /"), "rm -rf /");
  EXPECT_EQ(to_lower_unicode("ÄRGER ΣΟΦΙΑ"), "ärger σοφια");
  EXPECT_EQ(to_lower_unicode("\u212a"), "k");  // Kelvin sign
  EXPECT_EQ(to_lower_unicode("AB\xff"), "ab\xff");  // not UTF-8: ASCII only, other bytes kept
}

}  // namespace
}  // namespace orvane
