// The parent and the name of each process from /proc/<pid>/stat: the name in
// parentheses (which may itself hold blanks and ")"), then the state, then the
// parent.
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

// The whole text must be the number, so "self", "12a" or an empty string give nullopt; that is how
// non-process entries under proc are skipped.
std::optional<int64_t> parse_number(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Entry {
  int64_t parent;
  std::string name;  // the kernel's command name, cut to 15 bytes
};

std::optional<Entry> entry_of(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may hold blanks and ")", so the first " (" and the last ")" bound it. In "42 (sh) S 7
  // ..." open is 2 and close is 6, giving the name "sh".
  const size_t open = line.find(" (");
  const size_t close = line.rfind(')');
  // close + 4 must fit so that ") S " exists before the parent is looked for; an empty read, as
  // from a process that has already exited, fails here.
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > line.size()) {
    return std::nullopt;
  }
  // ") S 1234 ...": the state, then the parent.
  const size_t start = line.find(' ', close + 2);
  if (start == std::string::npos) return std::nullopt;
  const size_t end = line.find(' ', start + 1);
  const auto parent =
      parse_number(std::string_view(line).substr(start + 1, end == std::string::npos ? end : end - start - 1));
  if (!parent) return std::nullopt;
  return Entry{*parent, line.substr(open + 2, close - open - 2)};
}

// Each process's children, with the names of all.
struct Table {
  // Keyed by the parent pid; each value is one child.
  std::multimap<int64_t, int64_t> children;
  std::map<int64_t, std::string> names;
};

Table read_table(const std::filesystem::path& proc) {
  Table table;
  std::error_code error;
  // Errors are reported through the error_code overload instead of being thrown, so a proc that
  // cannot be opened leaves the table empty.
  for (const auto& item : std::filesystem::directory_iterator(proc, error)) {
    const auto pid = parse_number(item.path().filename().native());
    if (!pid) continue;
    if (auto entry = entry_of(item.path() / "stat")) {
      table.children.emplace(entry->parent, *pid);
      table.names.emplace(*pid, std::move(entry->name));
    }
  }
  return table;
}

// `from` and everything below it.
void add_subtree(const Table& table, int64_t from, std::set<int64_t>& into) {
  // A depth-first walk with an explicit stack. Only newly inserted pids are pushed, so a pid
  // reached twice is walked once. from is included even when the table does not know it.
  std::vector<int64_t> pending{from};
  into.insert(from);
  while (!pending.empty()) {
    const int64_t at = pending.back();
    pending.pop_back();
    const auto [first, last] = table.children.equal_range(at);
    for (auto it = first; it != last; ++it) {
      if (into.insert(it->second).second) pending.push_back(it->second);
    }
  }
}

std::string_view name_of(const Table& table, int64_t pid) {
  const auto it = table.names.find(pid);
  // An unknown pid gives an empty name, which matches no test below.
  return it == table.names.end() ? std::string_view() : std::string_view(it->second);
}

// Whether `pid` is a WebKit process, or a bwrap whose chain of bwrap children leads to one.
bool webkit_or_its_sandbox(const Table& table, int64_t pid, int depth = 0) {
  const std::string_view name = name_of(table, pid);
  if (name.starts_with("WebKit")) return true;
  // The depth limit stops at five bwrap levels; a WebKit process deeper than that is not found.
  if (name != "bwrap" || depth > 4) return false;
  const auto [first, last] = table.children.equal_range(pid);
  for (auto it = first; it != last; ++it) {
    if (webkit_or_its_sandbox(table, it->second, depth + 1)) return true;
  }
  return false;
}

}  // namespace

std::set<int64_t> process_family(int64_t root, const std::filesystem::path& proc) {
  std::set<int64_t> family;
  add_subtree(read_table(proc), root, family);
  return family;
}

std::set<int64_t> window_processes(int64_t root, const std::filesystem::path& proc) {
  const Table table = read_table(proc);
  // The root is always in the result. Only children that pass the test bring in their whole
  // subtrees, and other children are left out.
  std::set<int64_t> out{root};
  const auto [first, last] = table.children.equal_range(root);
  for (auto it = first; it != last; ++it) {
    const int64_t child = it->second;
    if (webkit_or_its_sandbox(table, child) || name_of(table, child) == "xdg-dbus-proxy") {
      add_subtree(table, child, out);
    }
  }
  return out;
}

std::set<int64_t> own_window_processes() { return window_processes(static_cast<int64_t>(getpid())); }

}  // namespace orvane::platform
