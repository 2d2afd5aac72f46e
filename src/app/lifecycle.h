/// The app's handlers around the shell: set-up, the tray menu and its events,
/// and the show/hide toggle. They act only through `platform::Shell`, so tests
/// drive them with a fake shell.
#pragma once

#include <chrono>
#include <vector>

#include "platform/app_shell.h"
#include "updater/release.h"

namespace orvane::app {

/// The tray menu, top to bottom (empty ids are separators).
std::vector<platform::TrayItem> tray_menu();

/// Hides a visible window; shows and focuses a hidden one.
void toggle_main_window(platform::Shell& shell);

/// Menu clicks and icon clicks of the tray; "Check for Updates" asks the release
/// listing of `settings` (the build's when not given).
void on_tray_event(platform::Shell& shell, const platform::TrayEvent& event);
void on_tray_event(platform::Shell& shell, const platform::TrayEvent& event, const updater::UpdaterSettings& settings);

/// Ends what the app started that must not outlive it (the agent's browser);
/// run when the window has closed and by the tray's Quit.
void end_started_programs();

/// Runs once the window exists: shortcut registration, the start-up lines, and
/// the start-up update check after `startup_delay` (5 seconds when not given).
void setup_app(platform::Shell& shell);
void setup_app(platform::Shell& shell, const updater::UpdaterSettings& settings, std::chrono::milliseconds startup_delay);

}  // namespace orvane::app
