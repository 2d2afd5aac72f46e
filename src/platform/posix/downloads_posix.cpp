// Picks a destination for a download in the profile's Downloads folder. The
// name comes from the page (the link's download attribute), so it is cut to
// one plain component before it touches the disk.
#include "platform/downloads.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/app_data.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameBytes = 200;
// An unreadable folder makes every name look taken; give up instead of looping.
constexpr unsigned kMaxNumbered = 9999;

bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Cuts at a byte limit without splitting a UTF-8 sequence.
std::string cut_utf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

Result<fs::path> ensure_downloads_dir() {
  auto profile = profile_dir();
  if (!profile) return make_error("no home folder on this system");
  fs::path folder = *profile / "Downloads";
  if (auto made = create_dirs(folder, 0755); !made.ok()) return make_error(made.error().message);
  return folder;
}

std::string safe_download_name(std::string_view suggested) {
  std::string_view last = suggested;
  if (auto slash = last.find_last_of('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  std::string name;
  for (char c : last) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
    name += c;
  }
  name = cut_utf8(std::move(name), kMaxNameBytes);
  // A leading dot would hide the file; "." and ".." are no names at all.
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  return name.empty() ? "download" : name;
}

std::optional<fs::path> unique_download_path(const fs::path& folder, std::string_view suggested) {
  std::string name = safe_download_name(suggested);
  fs::path candidate = folder / name;
  if (!exists_no_follow(candidate)) return candidate;
  auto dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (unsigned n = 1; n <= kMaxNumbered; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists_no_follow(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace orvane::platform
