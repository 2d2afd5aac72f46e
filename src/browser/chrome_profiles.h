/// The user's own Chrome profiles, as the profile picker lists them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_system.h"
#include "router/router.h"

namespace orvane::browser {

/// One profile folder of the user's Chrome.
struct ChromeProfile {
  std::string id;                   // the folder name
  std::optional<std::string> name;  // the display name from its preferences
  bool locked = false;              // a running Chrome holds it
};

/// Reply keys in their fixed order.
json to_json(const ChromeProfile& profile);

/// "Default" first, then the others by id, byte by byte; stable.
void chrome_profile_order(std::vector<ChromeProfile>& profiles);

/// The profile folders of `user_data_dir`, ordered; the reply sentence on failure.
/// Chrome on Linux leaves its lock files as symbolic links whose targets need not
/// exist, both in the profile folder and in the user-data folder; either marks a
/// profile locked.
Result<std::vector<ChromeProfile>> read_chrome_profiles(platform::FileSystem& files,
                                                        const std::filesystem::path& user_data_dir);

}  // namespace orvane::browser
