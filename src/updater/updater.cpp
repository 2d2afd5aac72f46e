// The updater's commands and background checks, on the build's settings from
// src/config/.
#include "updater/updater.h"

#include <thread>

#include "config/config.h"
#include "core/caught.h"
#include "core/log.h"
#include "runtime/runtime.h"
#include "updater/version.h"

namespace orvane::updater {

UpdateStatus check_update(const UpdaterSettings& settings) {
  log::info(log::kUpdater, "Checking for updates...");
  log::info(log::kUpdater, "Current version: {}", settings.current_version);
  auto release = fetch_latest_release(settings);
  UpdateStatus status;
  if (!release.ok()) {
    log::error(log::kUpdater, "Failed to fetch latest release: {}", release.error().message);
    status.error = release.error().message;
    return status;
  }
  // A tag that is not a version is reported but never offered.
  status.available = is_newer_version(release->version, settings.current_version);
  status.info = std::move(release).value();
  return status;
}

void emit_update_status(const EmitFn& emit, const std::string& event, const UpdateStatus& status) {
  if (emit) emit(event, to_json(status));
}

UpdateStatus run_startup_check(const UpdaterSettings& settings, const EmitFn& emit) {
  UpdateStatus status = check_update(settings);
  // A failed start-up lookup is only logged: the user did not ask.
  if (status.available) {
    log::info(log::kApp, "Update available!");
    emit_update_status(emit, "update-available", status);
  }
  return status;
}

UpdateStatus run_tray_check(const UpdaterSettings& settings, const EmitFn& emit) {
  UpdateStatus status = check_update(settings);
  emit_update_status(emit, "update-status", status);
  return status;
}

// The lookup blocks on the network for up to its time limit, so the checks
// run on the blocking pool and never hold one of the few workers.
void startup_update_check(UpdaterSettings settings, EmitFn emit, std::chrono::milliseconds delay) {
  runtime::spawn_blocking([settings = std::move(settings), emit = std::move(emit), delay] {
    std::this_thread::sleep_for(delay);
    run_startup_check(settings, emit);
  });
}

void tray_update_check(UpdaterSettings settings, EmitFn emit) {
  runtime::spawn_blocking([settings = std::move(settings), emit = std::move(emit)] { run_tray_check(settings, emit); });
}

bool installer_link_allowed(std::string_view url, std::string_view download_origin) {
  if (download_origin.rfind("https://", 0) != 0) return false;
  if (url.size() <= download_origin.size() || url.substr(0, download_origin.size()) != download_origin) return false;
  // The origin must end where the link's authority ends ("https://host.evil" and
  // "https://host@evil" do not start with "https://host/").
  if (url[download_origin.size()] != '/') return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F || c == '\\') return false;
  }
  return true;
}

Reply download_and_install_with(const UpdaterSettings& settings, platform::UrlOpener& opener) {
  auto release = fetch_latest_release(settings);
  if (!release.ok()) return release.error();
  // The same rule as the check: only a newer numeric version is ever installed.
  if (!is_newer_version(release->version, settings.current_version)) return make_error(kUpToDate);
  const std::string& link = release->download_url;
  if (!installer_link_allowed(link, settings.download_origin)) {
    std::string_view host = settings.download_origin;
    host.remove_prefix(std::min(host.size(), host.find("://") + 3));
    return make_error("failed to open: the installer link is not an https link on " + std::string(host));
  }
  auto opened = opener.open(link);
  if (!opened.ok()) return make_error("failed to open: " + opened.error().message);
  return json(nullptr);
}

UpdaterSettings configured_settings() {
  UpdaterSettings settings;
  settings.current_version = std::string(config::kVersion);
  settings.listing_url = std::string(config::release_listing_url());
  settings.download_origin = std::string(config::release_download_origin());
  settings.installer_suffix = std::string(config::installer_suffix());
  return settings;
}

namespace {

// The build's settings, reaching the release listing through the seams' client.
UpdaterSettings settings_over(const platform::HostSeams& seams) {
  UpdaterSettings settings = configured_settings();
  settings.make_client = seams.http.own;
  return settings;
}

}  // namespace

Reply check_for_updates(const platform::HostSeams& seams) {
  auto status = caught([settings = settings_over(seams)] { return check_update(settings); });
  if (status.ok()) return to_json(*status);
  UpdateStatus failed;  // the check never fails as a command
  failed.error = status.error().message;
  return to_json(failed);
}

Reply get_app_version() { return json(configured_settings().current_version); }

Reply download_and_install_update(const platform::HostSeams& seams) {
  auto reply = caught([settings = settings_over(seams), &opener = *seams.url_opener] {
    return download_and_install_with(settings, opener);
  });
  if (!reply.ok()) return reply.error();
  return std::move(reply).value();
}

}  // namespace orvane::updater
