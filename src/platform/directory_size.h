/// The recursive byte total of a folder, shared by the browser-profile and
/// model-folder commands.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/file_system.h"

namespace orvane::platform {

/// The summed sizes of every entry below `folder`, saturating at the largest
/// 64-bit value. Never fails: a missing folder is 0, and folders or entries that
/// cannot be read are left out. Links count with their own size and are never
/// followed, so nothing outside the folder is measured.
uint64_t directory_size_bytes(FileSystem& files, const std::filesystem::path& folder);

}  // namespace orvane::platform
