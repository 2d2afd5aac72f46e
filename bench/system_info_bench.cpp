// The host's share of a get_system_info call: the command through the app's
// own router table against a floor command in a router of its own that answers
// the same reply, built once, without touching the file system. Arms run
// interleaved in rotating order; each timed sample is a batch of calls.
// The page -> host -> page trip adds the same web-view message both ways to
// both arms, so it is left out here.
// Build Release: cmake --build build-rel --target system_info_bench
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "compare_arms.h"
#include "router/router.h"

namespace {
namespace fs = std::filesystem;
using orvane::json;

json the_reply;  // the real command's answer, for the floor to hand back

orvane::Reply same_reply() { return the_reply; }

}  // namespace

int main() {
  std::string home = (fs::temp_directory_path() / "orvane-sysinfo-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (fs::path(home) / "data").c_str(), 1);

  const orvane::Router app(orvane::app::command_table(orvane::app::system_seams()));
  const orvane::Router floor({orvane::command<&same_reply>("get_system_info", orvane::Mode::Sync)});
  auto first = app.invoke_inline("get_system_info", json::object());
  if (!first.ok()) {
    std::fprintf(stderr, "get_system_info failed: %s\n", first.error().message.c_str());
    return 1;
  }
  the_reply = *first;

  constexpr int kBatch = 2000;
  const json args = json::object();
  volatile size_t sink = 0;
  auto batch = [&](const orvane::Router& router) {
    return [&] {
      for (int i = 0; i < kBatch; ++i) {
        auto reply = router.invoke_inline("get_system_info", args);
        sink = sink + (reply.ok() ? reply->size() : 0);
      }
    };
  };
  orvane::bench::compare("get_system_info, host share, " + std::to_string(kBatch) + " calls per sample", 41,
                         {{"floor: same reply from a router of its own", batch(floor)},
                          {"get_system_info through the app's table", batch(app)}});
  std::printf("  reply: %s\n", the_reply.dump().c_str());
  fs::remove_all(home);
  return 0;
}
