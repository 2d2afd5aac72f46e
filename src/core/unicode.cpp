// Unicode trimming, word splitting and lower-casing over UTF-8, through GLib
// where it has the full tables.
#include "core/unicode.h"

#include <glib.h>

namespace orvane {
namespace {
// Decodes one UTF-8 character at `pos`; `length` 0 means invalid (count 1 byte, non-space).
char32_t decode_at(std::string_view text, size_t pos, size_t& length) {
  gunichar c = g_utf8_get_char_validated(text.data() + pos, static_cast<gssize>(text.size() - pos));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    length = 0;
    return 0;
  }
  length = static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(text[pos])]);
  return static_cast<char32_t>(c);
}

// Start of the last character ending at `end` (exclusive).
size_t previous_start(std::string_view text, size_t end) {
  size_t pos = end - 1;
  while (pos > 0 && end - pos < 4 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}
}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 0;
    char32_t c = decode_at(text, begin, length);
    if (length == 0 || !is_unicode_white_space(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = previous_start(text, end);
    size_t length = 0;
    char32_t c = decode_at(text, start, length);
    if (length == 0 || start + length != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_word(std::string_view text) {
  std::string_view rest = trim_unicode(text);
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t length = 0;
    char32_t c = decode_at(rest, pos, length);
    if (length != 0 && is_unicode_white_space(c)) break;
    pos += length == 0 ? 1 : length;
  }
  return rest.substr(0, pos);
}

std::string to_lower_unicode(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    // Not UTF-8: lower ASCII only, keep the other bytes as they are.
    return ascii_lower(text);
  }
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace orvane
