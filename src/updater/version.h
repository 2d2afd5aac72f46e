/// Release versions as the updater compares them: whole numbers separated by
/// dots ("0.1.19"), compared part by part as numbers, so "0.1.100" is newer
/// than "0.1.19". A text of any other shape is not a version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::updater {

/// The numeric parts of `text` with leading zeros dropped, or nothing when
/// `text` is not digits separated by single dots.
std::optional<std::vector<std::string>> parse_version(std::string_view text);

/// Whether `candidate` is a version greater than `current`; a missing part
/// counts as 0 ("0.2" equals "0.2.0"), and a text that is not a version never is.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace orvane::updater
