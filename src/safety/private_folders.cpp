// The user's private folders and files (browser profiles, keyrings, password
// stores, token files, histories) as absolute paths, from the one list of
// credential places, for the upload rule and the sandbox.
#include "safety/private_folders.h"

#include <cstdlib>

#include "core/app_data.h"
#include "safety/credential_places.h"
#include "safety/path_rules.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The places below `base` (one of the profile, config and data homes).
void add_under(std::vector<fs::path>& out, const fs::path& base, PlaceBase which) {
  for (const auto& place : credential_place_list()) {
    if (place.base == which) out.push_back(rebuild_path(base / std::string(place.path)));
  }
}

}  // namespace

std::vector<fs::path> private_user_folders() {
  std::vector<fs::path> out;
  auto profile = profile_dir();
  if (!profile) return out;
  add_under(out, *profile, PlaceBase::Profile);
  // The usual places, and the ones the environment moved them to.
  add_under(out, *profile / ".config", PlaceBase::ConfigHome);
  if (auto config = absolute_env("XDG_CONFIG_HOME")) add_under(out, *config, PlaceBase::ConfigHome);
  add_under(out, *profile / ".local" / "share", PlaceBase::DataHome);
  if (auto data = local_data_home()) add_under(out, *data, PlaceBase::DataHome);
  add_under(out, fs::path("/"), PlaceBase::System);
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
