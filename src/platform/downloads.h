/// Where files the page saves land: the user's Downloads folder, under a name
/// no existing file has. The shell's download handler (gtk/gtk_shell.cpp)
/// picks the destination here and never lets the web view overwrite a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane::platform {

/// The profile's "Downloads" folder, created (with missing parents) when absent.
Result<std::filesystem::path> ensure_downloads_dir();

/// A file name safe to create in one folder: the last component of `suggested`
/// without control characters or bidirectional marks, without leading and
/// trailing white space or leading dots, at most 200 bytes (a long name is cut
/// in its stem, keeping the extension); "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

/// The first of "name.ext", "name (1).ext", "name (2).ext", … that does not
/// exist in `folder` (a dangling link counts as existing); nothing when no
/// free name is found.
std::optional<std::filesystem::path> unique_download_path(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace orvane::platform
