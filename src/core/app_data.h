/// The app-data folder `OrvaneBot`, shared by every module that keeps files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace orvane {

/// Error detail when neither $XDG_DATA_HOME nor $HOME resolves.
inline constexpr const char* kNoLocalDataDir = "no local data directory on this system";

/// The data home ($XDG_DATA_HOME when absolute, else $HOME/.local/share), or nothing.
std::optional<std::filesystem::path> local_data_home();

/// The profile folder ($HOME when absolute and non-empty), or nothing.
std::optional<std::filesystem::path> profile_dir();

/// The app-data folder path without touching the disk, or nothing.
std::optional<std::filesystem::path> app_data_path();

/// Resolves and creates (mode 0700, parents as needed) the app-data folder.
/// Errors carry the bare detail; callers wrap it in their own sentence.
Result<std::filesystem::path> ensure_app_data_dir();

/// Creates `dir` and missing parents; newly made folders get `mode`.
Status create_dirs(const std::filesystem::path& dir, unsigned mode);

}  // namespace orvane
