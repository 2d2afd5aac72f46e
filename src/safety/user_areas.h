/// The user areas: the profile's Desktop, Documents and Downloads folders and
/// the profile folder itself, where the agent may write after the user approved
/// the exact path. The app's own data folder (key store, database, every
/// workspace) is never one of them, even though it usually lies in the profile.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace orvane::safety {

/// Error detail when the profile folder cannot be found.
inline constexpr const char* kNoHomeDir = "no home directory on this system";

/// Desktop, Documents, Downloads and the profile folder, in that order; nothing without a profile folder.
std::optional<std::array<std::filesystem::path, 4>> user_areas();

/// Whether `path` lies in the app-data folder, as written or with its links followed.
bool lies_in_app_data(const std::filesystem::path& path);

/// The approved destination of a user-area write, or a rendered SafetyError.
/// `approved` is the consent token: the page's path text, byte for byte.
Result<std::filesystem::path> check_user_write_path(std::string_view path, std::string_view approved);

}  // namespace orvane::safety
