// The updater's build settings: the release listing and the origin of its
// download links are deployment addresses chosen when the program is built.
#include "config/config.h"
#include "updater/release.h"

#ifndef ORVANE_RELEASE_LISTING_URL
#define ORVANE_RELEASE_LISTING_URL "https://api.github.com/repos/orvanebot/orvane-bot/releases/latest"
#endif
#ifndef ORVANE_RELEASE_DOWNLOAD_ORIGIN
#define ORVANE_RELEASE_DOWNLOAD_ORIGIN "https://github.com"
#endif

namespace orvane::updater {

UpdaterSettings configured_settings() {
  UpdaterSettings settings;
  settings.current_version = std::string(config::kVersion);
  settings.listing_url = ORVANE_RELEASE_LISTING_URL;
  settings.download_origin = ORVANE_RELEASE_DOWNLOAD_ORIGIN;
#ifdef _WIN32
  settings.installer_suffix = ".msi";
#else
  settings.installer_suffix = ".deb";
#endif
  return settings;
}

}  // namespace orvane::updater
