/// The release lookup: one GET of the latest-release record from the release
/// listing (a build setting), read into `UpdateInfo`, or one of the lookup's
/// fixed error texts. The request has a time limit, so a stalled server ends
/// in an error instead of a check that never answers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/http_client.h"
#include "router/args.h"

namespace orvane::updater {

/// One release.
struct UpdateInfo {
  std::string version;  // the tag without its leading "v"s
  std::string release_notes;
  std::string download_url;  // the first installer package's link
  std::string published_at;
};

/// The answer of a check and the payload of both update events.
struct UpdateStatus {
  bool available = false;
  std::optional<UpdateInfo> info;    // null exactly when error is set
  std::optional<std::string> error;
};

json to_json(const UpdateInfo& info);
json to_json(const UpdateStatus& status);

/// Where and how the updater looks; `configured_settings()` holds the build's.
struct UpdaterSettings {
  std::string current_version;
  std::string listing_url;      // the latest-release record
  std::string download_origin;  // "https://host": the only origin installer links may use
  std::string installer_suffix; // ".deb" on Linux, ".msi" on Windows
  std::chrono::milliseconds time_limit{30'000};
  platform::HttpClientFactory make_client;  // empty: a fresh client of the host OS
};

/// The settings this program was built with.
UpdaterSettings configured_settings();

/// "404 Not Found": the status number and its canonical reason phrase (the
/// number alone for a status that has none).
std::string status_text(long status);

/// Fetches and reads the latest release.
Result<UpdateInfo> fetch_latest_release(const UpdaterSettings& settings);

}  // namespace orvane::updater
