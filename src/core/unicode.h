/// Unicode text helpers shared by every module that judges outside text:
/// trimming and word splitting on the full White_Space set, full lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

/// Whether `c` is in Unicode's White_Space set
/// (U+0009–000D, 0020, 0085, 00A0, 1680, 2000–200A, 2028, 2029, 202F, 205F, 3000).
bool is_unicode_white_space(char32_t c);

/// `text` without leading and trailing Unicode white space. Invalid UTF-8 is
/// never trimmed into; it counts as non-space.
std::string_view trim_unicode(std::string_view text);

/// The first run of non-white-space characters of `text` (after leading space).
std::string_view first_word(std::string_view text);

/// Full Unicode lower-casing of UTF-8 text (special casing included).
std::string to_lower_unicode(std::string_view text);

/// `text` with only A–Z lowered (protocol names, header and host names).
std::string ascii_lower(std::string_view text);

}  // namespace orvane
