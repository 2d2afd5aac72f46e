/// The user's private folders beyond the credential components: browser
/// profiles (Chrome, Chromium, Edge, Brave, Firefox, as installed natively, by
/// Snap or by Flatpak), the login keyrings and the password store. They hold
/// saved passwords, cookies and keys under names that look harmless
/// ("Login Data", "key4.db"), so they are refused as folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::safety {

/// The folders, absolute, for the profile folder and the XDG config and data
/// homes as the environment has them now; none without a profile folder.
std::vector<std::filesystem::path> private_user_folders();

/// The private folder `path` lies in, shown relative to the profile folder
/// ("~/.config/chromium"), or nothing.
std::optional<std::string> find_private_user_folder(const std::filesystem::path& path);

}  // namespace orvane::safety
