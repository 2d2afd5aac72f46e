/// The compiled-in configuration: identity, the window, the page's security
/// policy, the URL-opening pattern and where releases are looked up.
/// Deployment origins come from the build (ORVANE_BACKEND_ORIGIN and friends)
/// so tests can point them at 127.0.0.1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/version.h"

namespace orvane::config {

inline constexpr std::string_view kProductName = "Orvane Bot";
inline constexpr std::string_view kVersion = ORVANE_VERSION_TEXT;
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kGlobalShortcut = "Ctrl+Shift+Space";

/// The open pattern a URL must match from its start.
inline constexpr const char* kOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

/// Whether `url` may be handed to the system's default handler.
bool url_may_open(std::string_view url);

/// The Content-Security-Policy header for an HTML page with these inline-script hashes.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

/// The hosted backend's HTTPS origin (build setting).
std::string_view backend_origin();
/// The product API's HTTPS origin (build setting).
std::string_view product_api_origin();

/// The updater's latest-release record (build setting).
std::string_view release_listing_url();
/// "https://host": the only origin whose installer links are handed to the browser (build setting).
std::string_view release_download_origin();
/// The installer asset's suffix on this OS: ".deb" on Linux, ".msi" on Windows.
std::string_view installer_suffix();

}  // namespace orvane::config
