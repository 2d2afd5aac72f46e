// The parent of each process from /proc/<pid>/stat: its fourth field, after
// the command name in parentheses (which may itself hold blanks and ")").
#include "platform/process_family.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <map>
#include <string>
#include <vector>

namespace orvane::platform {
namespace {

std::optional<int64_t> parse_number(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> parent_of(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  // ") S 1234 ...": the state, then the parent.
  const size_t start = line.find(' ', close + 2);
  if (start == std::string::npos) return std::nullopt;
  const size_t end = line.find(' ', start + 1);
  return parse_number(std::string_view(line).substr(start + 1, end == std::string::npos ? end : end - start - 1));
}

}  // namespace

std::set<int64_t> process_family(int64_t root, const std::filesystem::path& proc) {
  std::multimap<int64_t, int64_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc, error)) {
    const auto pid = parse_number(entry.path().filename().native());
    if (!pid) continue;
    if (auto parent = parent_of(entry.path() / "stat")) children.emplace(*parent, *pid);
  }
  std::set<int64_t> family{root};
  std::vector<int64_t> pending{root};
  while (!pending.empty()) {
    const int64_t at = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(at);
    for (auto it = first; it != last; ++it) {
      if (family.insert(it->second).second) pending.push_back(it->second);
    }
  }
  return family;
}

std::set<int64_t> own_process_family() { return process_family(static_cast<int64_t>(getpid())); }

}  // namespace orvane::platform
