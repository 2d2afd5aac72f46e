/// The updater: the release check, the three commands that expose it, and the
/// two background checks (5 seconds after start, and the tray's "Check for
/// Updates") with the events they send. Nothing is downloaded or installed
/// here: "installing" hands the release's installer link to the system's
/// default handler, and only an https link on the release host is handed over.
///
/// Threading: the lookups block on the network, so they run on the runtime's
/// blocking pool, never on the window thread or a worker; `EmitFn` must accept
/// calls from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/host_seams.h"
#include "router/router.h"
#include "updater/release.h"

namespace orvane::updater {

inline constexpr std::chrono::seconds kStartupDelay{5};

/// The answer of `download_and_install_update` when the release is not newer.
inline constexpr const char* kUpToDate = "You are running the latest version";

/// Sends one event with its payload to the page.
using EmitFn = std::function<void(const std::string& event, const json& payload)>;

/// One check: logs, looks up the latest release and compares versions. Never fails.
UpdateStatus check_update(const UpdaterSettings& settings);

/// Sends `status` as JSON under `event`.
void emit_update_status(const EmitFn& emit, const std::string& event, const UpdateStatus& status);

/// The start-up check once its wait is over: "update-available" only for a newer release.
UpdateStatus run_startup_check(const UpdaterSettings& settings, const EmitFn& emit);

/// The tray's check: "update-status" whatever the answer.
UpdateStatus run_tray_check(const UpdaterSettings& settings, const EmitFn& emit);

/// Starts `run_startup_check` after `delay`, in the background.
void startup_update_check(UpdaterSettings settings, EmitFn emit, std::chrono::milliseconds delay = kStartupDelay);

/// Starts `run_tray_check` in the background and returns at once.
void tray_update_check(UpdaterSettings settings, EmitFn emit);

/// Whether `url` is an https link on the origin installer links must use.
bool installer_link_allowed(std::string_view url, std::string_view download_origin);

/// `download_and_install_update` with the given settings and opener: only a
/// release newer than the current version has its link handed over.
Reply download_and_install_with(const UpdaterSettings& settings, platform::UrlOpener& opener);

// The commands.
Reply check_for_updates(const platform::HostSeams& seams);
Reply get_app_version();
Reply download_and_install_update(const platform::HostSeams& seams);

}  // namespace orvane::updater
