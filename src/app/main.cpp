// The program's entry point: logger, tray menu, compiled-in configuration and
// embedded page, then the shell's event loop on this (the window) thread, and
// what the app started ended once its window has closed.
#include "app/command_table.h"
#include "app/system_seams.h"
#include "app/lifecycle.h"
#include "config/config.h"
#include "core/log.h"
#include "core/startup_trace.h"
#include "platform/app_shell.h"
#include "platform/process.h"

namespace orvane::app {
namespace {

const Router& router() {
  static const Router* instance = new Router(command_table(system_seams()));  // lives until exit
  return *instance;
}

}  // namespace

int app_main(int argc, char** argv) {
  startup::mark(startup::Moment::Start);
  log::init_from_env();
  // Keys and tokens live in this process: same-user programs may not read it.
  if (auto marked = platform::mark_not_dumpable(); !marked.ok()) {
    log::warn(log::kApp, "Could not keep other programs out of the app's memory: {}", marked.error().message);
  }
  platform::ShellSpec spec{
      .window = {.label = "main", .title = std::string(config::kProductName), .width = 1200, .height = 800,
                 .min_width = 800, .min_height = 600},
      .scheme = std::string(config::kAppScheme),
      .origin = std::string(config::kAppOrigin),
      .may_open_url = config::url_may_open,
      .tray_menu = tray_menu(),
      .assets = assets::AssetTable(assets::embedded_files()),
      .invoke = [](const std::string& command, json args, Resolver resolve) {
        router().invoke(command, std::move(args), std::move(resolve));
      },
      .on_tray_event = [](platform::Shell& shell, const platform::TrayEvent& event) { on_tray_event(shell, event); },
      .setup = [](platform::Shell& shell) { setup_app(shell); },
  };
  const int code = platform::run_shell(std::move(spec), argc, argv);
  end_started_programs();
  return code;
}

}  // namespace orvane::app

int main(int argc, char** argv) { return orvane::app::app_main(argc, argv); }
