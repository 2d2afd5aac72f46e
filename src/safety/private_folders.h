/// The user's private folders and files beyond the credential components, as
/// absolute paths from the one list of credential places (credential_places.h):
/// browser profiles (as installed natively, by Snap or by Flatpak), the login
/// keyrings and the password store, mail and chat clients, the token files of
/// common command-line tools (GitHub, cloud providers, package registries),
/// shell and interpreter histories, and the system's password files. They hold
/// saved passwords, cookies and keys under names that look harmless ("Login
/// Data", "hosts.yml"), so they are refused whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::safety {

/// The places, absolute, for the profile folder and the XDG config and data
/// homes as the environment has them now, and the system's; none without a
/// profile folder.
std::vector<std::filesystem::path> private_user_folders();

/// The private folder `path` lies in, shown relative to the profile folder
/// ("~/.config/chromium"), or nothing.
std::optional<std::string> find_private_user_folder(const std::filesystem::path& path);

}  // namespace orvane::safety
