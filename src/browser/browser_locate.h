/// Where the browser and its folders are: the executable search, the isolated
/// profile folder of the agent's own browser, the user's Chrome user-data
/// folder and the names of the profile folders inside it. Nothing is cached;
/// every call looks afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvane::browser {

/// The sentence when no Chromium-based browser is installed.
extern const char* const kNoBrowserFound;

/// The usual install locations on Linux, Chrome before Chromium before Edge.
std::vector<std::filesystem::path> fixed_browser_paths();

/// The program names looked up along PATH when no fixed location holds a browser.
std::vector<std::string> browser_program_names();

/// The first of `fixed` that is an executable regular file, else the first
/// program name found in an absolute folder of `path_env` (relative PATH entries
/// are skipped: the current folder never decides which program runs).
Result<std::filesystem::path> find_browser_executable_in(const std::vector<std::filesystem::path>& fixed,
                                                         std::string_view path_env);

/// `find_browser_executable_in` over the fixed list and this process's PATH.
Result<std::filesystem::path> find_browser_executable();

/// The agent browser's profile folder `browser-profile` in the app-data folder,
/// created (mode 0700, parents too) on every call.
Result<std::filesystem::path> isolated_profile_dir();

/// The user's Chrome user-data folder: "google-chrome" in the configuration home
/// ($XDG_CONFIG_HOME when absolute, else $HOME/.config), or "chromium" there when
/// only that exists; nothing when neither variable resolves.
std::optional<std::filesystem::path> chrome_user_data_dir();

/// "Default", or "Profile " followed by one or more ASCII digits and nothing else.
bool is_chrome_profile_dir_name(std::string_view name);

/// The major version in a `--version` line ("Chromium 136.0.7103.92 built on
/// Debian" → 136), or nothing when the text shows none.
std::optional<int> browser_major_version(std::string_view version_text);

}  // namespace orvane::browser
