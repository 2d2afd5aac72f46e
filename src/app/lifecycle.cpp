// The app's set-up and tray handling, acting only through the shell seam so
// the tests drive them without a window.
#include "app/lifecycle.h"

#include <cstdlib>

#include "browser/browser_commands.h"
#include "config/config.h"
#include "core/log.h"
#include "updater/updater.h"

namespace orvane::app {
namespace {

// The shell outlives every task (it lives until the process ends).
updater::EmitFn emit_through(platform::Shell& shell) {
  return [&shell](const std::string& event, const json& payload) { shell.emit(event, payload); };
}

}  // namespace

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
  on_tray_event(shell, event, updater::configured_settings());
}

void on_tray_event(platform::Shell& shell, const platform::TrayEvent& event, const updater::UpdaterSettings& settings) {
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
    // The answer is a notice in the window, as for the page's own button; from
    // the tray the window may be hidden or behind others, so bring it up first.
    shell.show();
    shell.focus();
    updater::tray_update_check(settings, emit_through(shell));
  } else if (event.menu_id == "quit") {
    end_started_programs();
    std::_Exit(0);  // at once: running tasks stop, nothing is flushed
  }
}

void end_started_programs() { browser::started_agent_browsers().end_all(browser::kBrowserCloseGrace); }

void setup_app(platform::Shell& shell) { setup_app(shell, updater::configured_settings(), updater::kStartupDelay); }

void setup_app(platform::Shell& shell, const updater::UpdaterSettings& settings, std::chrono::milliseconds startup_delay) {
  auto registered = shell.register_shortcut(std::string(config::kGlobalShortcut), [&shell] { toggle_main_window(shell); });
  if (!registered.ok()) log::error(log::kApp, "Failed to register global shortcut: {}", registered.error().message);
  log::info(log::kApp, "Orvane Bot started successfully!");
  log::info(log::kApp, "Global shortcut registered: {}", config::kGlobalShortcut);
  updater::startup_update_check(settings, emit_through(shell), startup_delay);
}

}  // namespace orvane::app
