/// UTF-8 validity for text from outside (files, program output, pages, names
/// from the OS), and its repair for display.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvane {

/// Whether `text` is well-formed UTF-8, NUL characters allowed.
bool is_valid_utf8(std::string_view text);

/// `is_valid_utf8` for captured or stored bytes. ASCII is skipped a word at a
/// time: every multi-byte character lies wholly inside a run of bytes at or
/// above 0x80, so only those runs go to the validator. Files and program output
/// are mostly ASCII; this keeps a 2 MiB read cheap.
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

/// The characters (code points) of UTF-8 `text`, for the caps on names,
/// prompts and typed text: each byte that does not continue a sequence starts
/// one. Meant for valid text; in invalid text a stray continuation byte counts none.
size_t utf8_char_count(std::string_view text);

/// `bytes` as UTF-8 with each maximal invalid sequence replaced by one U+FFFD
/// (a page body, or a file name from the OS, which need not be UTF-8).
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvane
