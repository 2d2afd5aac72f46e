// UTF-8 validity (GLib's validator, run between NUL bytes), lossy repair and
// character counts for text from outside.
#include "core/utf8_text.h"

#include <algorithm>

#include <glib.h>

namespace orvane {
namespace {

// How a UTF-8 sequence with this lead byte goes on: its length (0 = the byte
// cannot start one) and the allowed range of its second byte, which rules out
// overlong forms, surrogates and values above U+10FFFF.
struct SequenceShape {
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

SequenceShape shape_of(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

}  // namespace

size_t utf8_char_count(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

bool is_valid_utf8(std::string_view text) {
  // GLib refuses NUL bytes, which are valid UTF-8: validate the runs between them.
  size_t start = 0;
  while (start <= text.size()) {
    size_t nul = text.find('\0', start);
    size_t end = nul == std::string_view::npos ? text.size() : nul;
    if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    const SequenceShape shape = shape_of(lead);
    const size_t length = shape.length;
    size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < length && i + good < bytes.size()) {
      const unsigned char next = byte(i + good);
      const unsigned char min = good == 1 ? shape.low : 0x80, max = good == 1 ? shape.high : 0xBF;
      if (next < min || next > max) break;
      ++good;
    }
    if (length != 0 && good == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // The longest start of a valid sequence counts as one error.
      out += kReplacement;
      i += std::max<size_t>(good, 1);
    }
  }
  return out;
}

}  // namespace orvane
