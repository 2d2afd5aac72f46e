#include "app/lifecycle.h"

#include <cstdlib>

#include "app/config.h"
#include "core/log.h"

namespace orvane::app {

std::vector<platform::TrayItem> tray_menu() {
  return {{"show", "Show Window"}, {"hide", "Hide Window"}, {"", ""},
          {"check_updates", "Check for Updates"}, {"", ""}, {"quit", "Quit Orvane Bot"}};
}

void toggle_main_window(platform::Shell& shell) {
  if (shell.is_visible()) {
    shell.hide();
  } else {
    shell.show();
    shell.focus();
  }
}

void on_tray_event(platform::Shell& shell, const platform::TrayEvent& event) {
  using platform::TrayEventKind;
  if (event.kind == TrayEventKind::LeftClick) {
    toggle_main_window(shell);
    return;
  }
  if (event.kind != TrayEventKind::MenuItem) return;
  if (event.menu_id == "show") {
    shell.show();
    shell.focus();
  } else if (event.menu_id == "hide") {
    shell.hide();
  } else if (event.menu_id == "check_updates") {
    log::info(log::kUpdater, "Update checks are not available in this build");
  } else if (event.menu_id == "quit") {
    std::_Exit(0);  // at once: running tasks stop, nothing is flushed
  }
}

void setup_app(platform::Shell& shell) {
  auto registered = shell.register_shortcut(std::string(kGlobalShortcut), [&shell] { toggle_main_window(shell); });
  if (!registered.ok()) log::error(log::kApp, "Failed to register global shortcut: {}", registered.error().message);
  log::info(log::kApp, "Orvane Bot started successfully!");
  log::info(log::kApp, "Global shortcut registered: {}", kGlobalShortcut);
}

}  // namespace orvane::app
