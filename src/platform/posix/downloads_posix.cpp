// Picks a destination for a download in the profile's Downloads folder. The
// name comes from the page (the link's download attribute), so it is cut to
// one plain component before it touches the disk.
#include "platform/downloads.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/app_data.h"
#include "core/unicode.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameBytes = 200;
// A longer tail after the last dot is no extension worth keeping whole.
constexpr size_t kMaxExtensionBytes = 32;
// An unreadable folder makes every name look taken; give up instead of looping.
constexpr unsigned kMaxNumbered = 9999;

// Marks that reorder the text around them, as UTF-8: a name holding them can
// show "exe.pdf" for a file that really ends in ".exe". U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069.
constexpr std::string_view kBidiControls[] = {
    "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC",
    "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9",
};

size_t bidi_control_at(std::string_view text, size_t at) {
  for (auto mark : kBidiControls) {
    if (text.substr(at, mark.size()) == mark) return mark.size();
  }
  return 0;
}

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

// Cuts a long name in its stem, so the type the extension names survives.
std::string cut_name(std::string name) {
  if (name.size() <= kMaxNameBytes) return name;
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
    return cut_utf8(std::move(name), kMaxNameBytes);
  }
  std::string extension = name.substr(dot);
  name.resize(dot);
  return cut_utf8(std::move(name), kMaxNameBytes - extension.size()) + extension;
}

// Leading and trailing white space, and leading dots, which would hide the file.
std::string strip_ends(std::string name) {
  for (;;) {
    std::string trimmed(trim_unicode(name));
    const size_t dots = trimmed.find_first_not_of('.');
    trimmed.erase(0, dots == std::string::npos ? trimmed.size() : dots);
    if (trimmed == name) return name;
    name = std::move(trimmed);
  }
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
  for (size_t i = 0; i < last.size();) {
    if (size_t mark = bidi_control_at(last, i); mark != 0) {
      i += mark;
      continue;
    }
    const char c = last[i++];
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
    name += c;
  }
  // "." and ".." are no names at all; a blank one is none either.
  name = strip_ends(cut_name(strip_ends(std::move(name))));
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
