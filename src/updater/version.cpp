// Parsing and comparing release versions part by part as numbers.
#include "updater/version.h"

namespace orvane::updater {
namespace {

// Compares two digit strings without leading zeros, however long: no overflow.
int compare_number(std::string_view a, std::string_view b) {
  // Leading zeros were stripped by parse_version, so a longer digit string is the larger number.
  // Strings of equal length compare character by character, which is numeric order: "100" against
  // "19" gives 1 on length alone.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<std::vector<std::string>> parse_version(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('.', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty part refuses "", ".1", "1." and "1..2" alike.
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    // An all-zero part such as "000" becomes "0", and "007" becomes "7", so equal numbers always
    // have equal strings.
    const size_t first = part.find_first_not_of('0');
    parts.emplace_back(first == std::string_view::npos ? "0" : part.substr(first));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto ours = parse_version(current);
  const auto theirs = parse_version(candidate);
  // If either side fails to parse, there is no update, whichever side it is.
  if (!ours || !theirs) return false;
  const size_t count = std::max(ours->size(), theirs->size());
  for (size_t i = 0; i < count; ++i) {
    // A missing part counts as "0", so "0.2" against "0.2.0" compares equal and answers false.
    const std::string_view a = i < theirs->size() ? std::string_view((*theirs)[i]) : "0";
    const std::string_view b = i < ours->size() ? std::string_view((*ours)[i]) : "0";
    if (const int c = compare_number(a, b); c != 0) return c > 0;
  }
  return false;
}

}  // namespace orvane::updater
