/// Whether captured or stored bytes are UTF-8 text (NUL is a character like any
/// other). ASCII is skipped a word at a time: every multi-byte character lies wholly inside a
/// run of bytes at or above 0x80, so only those runs go to the shared validator.
/// Files and program output are mostly ASCII; this keeps a 2 MiB read cheap.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/unicode.h"

namespace orvane::commands {

/// Whether `bytes` are well-formed UTF-8, NUL characters allowed.
inline bool is_utf8_text(std::string_view bytes) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const auto high = [&](size_t i) { return static_cast<unsigned char>(bytes[i]) >= 0x80; };
  size_t i = 0;
  while (i < bytes.size()) {
    uint64_t word = 0;
    while (i + sizeof word <= bytes.size() && (std::memcpy(&word, bytes.data() + i, sizeof word), (word & kHighBits) == 0)) {
      i += sizeof word;
    }
    while (i < bytes.size() && !high(i)) ++i;
    size_t run_end = i;
    while (run_end < bytes.size() && high(run_end)) ++run_end;
    if (run_end > i && !is_valid_utf8(bytes.substr(i, run_end - i))) return false;
    i = run_end;
  }
  return true;
}

/// `bytes` as valid UTF-8, invalid sequences replaced with U+FFFD (a file name
/// from the OS, which need not be UTF-8).
std::string valid_utf8_name(std::string_view bytes);

}  // namespace orvane::commands
