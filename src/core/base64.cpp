// The base64 codec: encoding, and a strict decoder so one text has one meaning.
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace orvane {
namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's 6-bit value, or -1 for a byte outside the alphabet.
constexpr std::array<int8_t, 256> make_reverse() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

uint32_t byte_at(std::string_view bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }

// A byte as the error shows it: printable ASCII as itself, anything else in hex.
std::string shown_byte(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b > 0x20 && b < 0x7f) return "'" + std::string(1, c) + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 15];
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = byte_at(bytes, i) << 16;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  // Up to two "=" close the text; anything else must be in the alphabet.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const size_t symbols = text.size() - padding;
  for (size_t i = 0; i < symbols; ++i) {
    if (kReverse[static_cast<unsigned char>(text[i])] < 0) {
      return make_error("invalid character " + shown_byte(text[i]) + " at offset " + std::to_string(i));
    }
  }
  if (text.size() % 4 != 0) {
    return make_error("invalid length " + std::to_string(text.size()) + ", not a multiple of 4 with padding");
  }

  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const size_t pad_here = i + 4 == text.size() ? padding : 0;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      uint32_t v = k < 4 - pad_here ? static_cast<uint32_t>(kReverse[static_cast<unsigned char>(text[i + k])]) : 0;
      n = n << 6 | v;
    }
    // Bits under the padding must be zero, so each byte string has one spelling.
    if ((pad_here == 1 && (n & 0xFF) != 0) || (pad_here == 2 && (n & 0xFFFF) != 0)) {
      return make_error("invalid last character at offset " + std::to_string(symbols - 1) + ": stray bits");
    }
    out += static_cast<char>(n >> 16 & 0xFF);
    if (pad_here < 2) out += static_cast<char>(n >> 8 & 0xFF);
    if (pad_here < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace orvane
