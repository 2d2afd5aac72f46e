// The program's entry point: logger, tray menu, compiled-in configuration and
// embedded page, then the shell's event loop on this (the window) thread.
#include <cstdlib>

#include "app/command_table.h"
#include "app/config.h"
#include "core/log.h"
#include "platform/app_shell.h"

namespace orvane::app {
namespace {

const Router& router() {
  static const Router* instance = new Router(command_table());  // lives until exit
  return *instance;
}

std::vector<platform::TrayItem> tray_menu() {
  return {{"show", "Show Window"}, {"hide", "Hide Window"}, {"", ""},
          {"check_updates", "Check for Updates"}, {"", ""}, {"quit", "Quit Orvane Bot"}};
}

/// Hides a visible window; shows and focuses a hidden one.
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
  } else if (event.kind == TrayEventKind::MenuItem) {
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
}

void setup_app(platform::Shell& shell) {
  auto registered = shell.register_shortcut(std::string(kGlobalShortcut), [&shell] { toggle_main_window(shell); });
  if (!registered.ok()) log::error(log::kApp, "Failed to register global shortcut: {}", registered.error().message);
  log::info(log::kApp, "Orvane Bot started successfully!");
  log::info(log::kApp, "Global shortcut registered: {}", kGlobalShortcut);
}

}  // namespace

int app_main(int argc, char** argv) {
  log::init_from_env();
  platform::ShellSpec spec{
      .window = WindowConfig{},
      .tray_menu = tray_menu(),
      .assets = assets::AssetTable(assets::embedded_files()),
      .invoke = [](const std::string& command, json args, Resolver resolve) {
        router().invoke(command, std::move(args), std::move(resolve));
      },
      .on_tray_event = on_tray_event,
      .setup = setup_app,
  };
  return platform::run_shell(std::move(spec), argc, argv);
}

}  // namespace orvane::app

int main(int argc, char** argv) { return orvane::app::app_main(argc, argv); }
