/// The app's handlers around the shell: set-up, the tray menu and its events,
/// and the show/hide toggle. They act only through `platform::Shell`, so tests
/// drive them with a fake shell.
#pragma once

#include <vector>

#include "platform/app_shell.h"

namespace orvane::app {

/// The tray menu, top to bottom (empty ids are separators).
std::vector<platform::TrayItem> tray_menu();

/// Hides a visible window; shows and focuses a hidden one.
void toggle_main_window(platform::Shell& shell);

/// Menu clicks and icon clicks of the tray.
void on_tray_event(platform::Shell& shell, const platform::TrayEvent& event);

/// Runs once the window exists: shortcut registration and the start-up lines.
void setup_app(platform::Shell& shell);

}  // namespace orvane::app
