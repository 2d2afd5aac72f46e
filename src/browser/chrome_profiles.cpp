// The user's Chrome profiles for the picker: the profile folders of the
// user-data folder, each named from its own Preferences.
#include "browser/chrome_profiles.h"

#include <algorithm>

#include "browser/browser_locate.h"
#include "core/utf8_text.h"

namespace orvane::browser {
namespace fs = std::filesystem;
namespace {

// Chrome's Preferences file grows with use; a few MiB is normal.
constexpr uint64_t kPreferencesLimit = 32ull << 20;

// Any failure gives nothing, which `to_json` sends as null: a missing or unreadable Preferences
// file, one above 32 MiB (no bytes returned), invalid JSON, or no string at `profile.name`.
std::optional<std::string> display_name(platform::FileSystem& files, const platform::Handle& user_data,
                                        const std::string& profile_name) {
  auto opened = files.open_beneath(user_data, fs::path(profile_name) / "Preferences");
  if (!opened.ok()) return std::nullopt;
  auto read = files.read_file(*opened, kPreferencesLimit);
  if (!read.ok() || !read->bytes) return std::nullopt;
  // Parsing with exceptions off turns malformed JSON into a discarded value, which fails the
  // object test below.
  json preferences = json::parse(*read->bytes, nullptr, false);
  if (!preferences.is_object()) return std::nullopt;
  auto profile = preferences.find("profile");
  if (profile == preferences.end() || !profile->is_object()) return std::nullopt;
  auto name = profile->find("name");
  if (name == profile->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

// symlink_status: a lock link whose target does not exist still counts.
bool holds_lock_file(const fs::path& folder) {
  // Any one of the three names marks the folder locked. If `symlink_status` reports an error, that
  // name does not count.
  for (const char* name : {"lockfile", "SingletonLock", "SingletonSocket"}) {
    std::error_code ec;
    if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found && !ec) return true;
  }
  return false;
}

}  // namespace

json to_json(const ChromeProfile& profile) {
  json out = json::object();
  out["id"] = profile.id;
  // The key is always present; a profile without a display name gets null rather than losing the
  // field.
  out["name"] = profile.name ? json(*profile.name) : json(nullptr);
  out["locked"] = profile.locked;
  return out;
}

void chrome_profile_order(std::vector<ChromeProfile>& profiles) {
  std::stable_sort(profiles.begin(), profiles.end(), [](const ChromeProfile& a, const ChromeProfile& b) {
    const bool a_default = a.id == "Default";
    const bool b_default = b.id == "Default";
    // "Default" sorts before every other id. The rest compare as raw bytes, so "Profile 10" comes
    // before "Profile 2".
    if (a_default != b_default) return a_default;
    return a.id < b.id;  // std::string compares byte by byte, a prefix first
  });
}

Result<std::vector<ChromeProfile>> read_chrome_profiles(platform::FileSystem& files, const fs::path& user_data_dir) {
  auto root = files.open_folder(user_data_dir);
  if (!root.ok()) return make_error("cannot read Chrome user-data directory: " + root.error().message);
  auto listing = files.list_directory(*root);
  if (!listing.ok()) return make_error("cannot read Chrome user-data directory: " + listing.error().message);
  // The user-data folder's lock is checked once, and it marks every profile locked.
  const bool whole_browser_locked = holds_lock_file(user_data_dir);
  std::vector<ChromeProfile> profiles;
  for (const auto& entry : listing->entries) {
    // Entries whose metadata could not be read, and entries that are not directories, are skipped.
    if (!entry.metadata_ok || !entry.is_directory) continue;
    // Only the id is converted with lossy UTF-8. The folder path and the Preferences lookup use
    // the raw `entry.name`, so a name that is not UTF-8 still opens.
    const std::string id = utf8_lossy(entry.name);
    if (!is_chrome_profile_dir_name(id)) continue;
    const fs::path folder = user_data_dir / entry.name;
    profiles.push_back({id, display_name(files, *root, entry.name), whole_browser_locked || holds_lock_file(folder)});
  }
  chrome_profile_order(profiles);
  return profiles;
}

}  // namespace orvane::browser
