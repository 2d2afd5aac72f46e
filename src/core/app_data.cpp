// The app-data folder: $XDG_DATA_HOME when absolute, else ~/.local/share, with
// OrvaneBot below it, created owner-only.
#include "core/app_data.h"

#include "core/os_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvane {
namespace fs = std::filesystem;

namespace {
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}
}  // namespace

std::optional<fs::path> local_data_home() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> profile_dir() { return absolute_env("HOME"); }

std::optional<fs::path> app_data_path() {
  auto base = local_data_home();
  if (!base) return std::nullopt;
  return *base / "OrvaneBot";
}

Status create_dirs(const fs::path& dir, unsigned mode) {
  // Most calls find the folder already made: one stat answers them (the
  // workspace root and the database folder are asked for on every command).
  struct stat made {};
  if (::stat(dir.c_str(), &made) == 0 && S_ISDIR(made.st_mode)) return ok_status();
  // Walk down from the root so each missing level is made with the right mode.
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    int err = errno;
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return os_error(ENOTDIR);
    }
    return os_error(err);
  }
  return ok_status();
}

Result<fs::path> ensure_app_data_dir() {
  auto dir = app_data_path();
  if (!dir) return make_error(kNoLocalDataDir);
  ORVANE_TRY(create_dirs(*dir, 0700));
  return *dir;
}

}  // namespace orvane
