// run_shell_command of `true` in the sandbox, through the router, against its
// floor: bwrap started directly with the same mounts (the data folder emptied,
// the conversation folder bound back, the same namespaces) and waited for. Beside them, a bare posix_spawnp of `true`, so
// the sandbox's own cost over a plain start is printed too. Arms interleave.
// Everything runs in a throw-away HOME/XDG_DATA_HOME.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "compare_arms.h"
#include "core/app_data.h"
#include "platform/sandbox.h"
#include "router/router.h"
#include "temp_home.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;

constexpr int kRounds = 300;

// The mounts the product asks for `true` in the conversation folder. `true` is
// not on the known-safe list, so it runs approved: the credential places stay.
std::vector<std::string> direct_bwrap(const fs::path& workspace) {
  std::vector<std::string> argv = {"bwrap",         "--die-with-parent", "--unshare-pid", "--new-session",
                                   "--cap-drop",    "ALL",               "--dev-bind",    "/",
                                   "/",             "--proc",            "/proc"};
  auto add = [&argv](const fs::path& place) {
    std::error_code ec;
    fs::path real = fs::canonical(place, ec);
    if (ec) return;
    if (fs::is_directory(real)) {
      argv.insert(argv.end(), {"--tmpfs", real.string()});
    } else {
      argv.insert(argv.end(), {"--ro-bind", "/dev/null", real.string()});
    }
  };
  add(*app_data_path());
  const std::string ws = fs::canonical(workspace).string();
  argv.insert(argv.end(), {"--bind", ws, ws, "--chdir", ws, "--", "true"});
  return argv;
}

int run() {
  bench::TempHome home;
  const fs::path workspace = home.workspace("chat-b");
  fs::create_directories(workspace);
  if (!platform::system_sandbox().available()) {
    std::fprintf(stderr, "bwrap cannot start here; nothing to measure\n");
    return 1;
  }
  const Router router(app::command_table(app::system_seams()));
  const json args = {{"command", "true"}, {"consentToken", "true"}, {"workingDirectory", "chat-b"}};
  const auto floor_argv = direct_bwrap(workspace);
  const std::vector<bench::Arm> arms = {
      {"bwrap started directly, same mounts (floor)", [&] { bench::spawn_and_wait(floor_argv); }},
      {"run_shell_command true (router, sandboxed)",
       [&] {
         Reply reply = router.invoke_inline("run_shell_command", args);
         if (!reply.ok() || (*reply)["exit_code"] != 0) throw std::runtime_error("run_shell_command failed");
       }},
      {"bare posix_spawnp of true", [] { bench::spawn_and_wait({"true"}); }},
  };
  bench::compare("Sandboxed true, against bwrap started directly", kRounds, arms);
  std::printf("  goal: run_shell_command <= 1.2x the floor; the sandbox's own cost is the floor over the bare start\n");
  return 0;
}

}  // namespace
}  // namespace orvane

int main() { return orvane::run(); }
