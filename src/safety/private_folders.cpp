// The user's private folders (browser profiles, keyrings, password stores) for the
// upload rule.
#include "safety/private_folders.h"

#include <cstdlib>

#include "core/app_data.h"
#include "safety/path_rules.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigFolders[] = {
    "google-chrome", "google-chrome-beta", "google-chrome-unstable", "chromium", "microsoft-edge",
    "microsoft-edge-beta", "microsoft-edge-dev", "BraveSoftware",
};
constexpr const char* kDataFolders[] = {"keyrings"};
constexpr const char* kProfileFolders[] = {
    ".mozilla", ".password-store", "snap/firefox", "snap/chromium", ".var/app/org.mozilla.firefox",
    ".var/app/com.google.Chrome", ".var/app/org.chromium.Chromium", ".var/app/com.microsoft.Edge",
    ".var/app/com.brave.Browser",
};

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

void add_under(std::vector<fs::path>& out, const fs::path& base, const auto& names) {
  for (const char* name : names) out.push_back(rebuild_path(base / name));
}

}  // namespace

std::vector<fs::path> private_user_folders() {
  std::vector<fs::path> out;
  auto profile = profile_dir();
  if (!profile) return out;
  add_under(out, *profile, kProfileFolders);
  // The usual places, and the ones the environment moved them to.
  add_under(out, *profile / ".config", kConfigFolders);
  if (auto config = absolute_env("XDG_CONFIG_HOME")) add_under(out, *config, kConfigFolders);
  add_under(out, *profile / ".local" / "share", kDataFolders);
  if (auto data = local_data_home()) add_under(out, *data, kDataFolders);
  return out;
}

std::optional<std::string> find_private_user_folder(const fs::path& path) {
  auto profile = profile_dir();
  for (const auto& folder : private_user_folders()) {
    if (!lies_under(path, folder)) continue;
    if (profile && lies_under(folder, *profile)) {
      return "~/" + path_text(folder.lexically_relative(rebuild_path(*profile)));
    }
    return path_text(folder);
  }
  return std::nullopt;
}

}  // namespace orvane::safety
