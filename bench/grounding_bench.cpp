// ground_target end to end on a real desktop (its own Xvfb, D-Bus session and
// accessibility bus, and the GTK fixture showing two buttons and a painted
// word), arms interleaved in every round:
// - an element hit ("Save"), against libatspi's own client walking the same
//   tree to the same depth with the same name test (the reference reader of
//   this bus), and our walk alone;
// - the stage costs of the text tier: capture of the display and recognition;
// - a text hit ("Harbor") and a miss ("Zeppelin"), against capture plus
//   recognition alone: the difference is the element search's 3-second retry
//   window, spent before text recognition may decide.
#include <atspi/atspi.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/system_seams.h"
#include "core/unicode.h"
#include "desktop_control/displays.h"
#include "vision/grounding.h"
#include "vision/ocr.h"
#include "compare_arms.h"

extern char** environ;

namespace orvane {
namespace {
using bench::compare;
using bench::ms_of;
using bench::stats;

// A child whose first output line on `fd` is read (Xvfb's display, the bus address).
struct Child {
  pid_t pid = -1;
  std::string line;
  Child(std::vector<std::string> argv, int fd) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], fd);
    if (fd != 2) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + argv[0]);
    }
    close(pipe_fds[1]);
    char c = 0;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(pipe_fds[0]);
  }
  ~Child() {
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// libatspi's walk of the same tree: names tested depth-first to level 7 below
// the desktop, applications not counted, every match collected.
void atspi_walk(AtspiAccessible* element, int level, const std::string& wanted, int& found) {
  const int count = atspi_accessible_get_child_count(element, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, nullptr);
    if (child == nullptr) continue;
    gchar* name = atspi_accessible_get_name(child, nullptr);
    if (name != nullptr && to_lower_unicode(name).find(wanted) != std::string::npos) ++found;
    g_free(name);
    if (level < 7) atspi_walk(child, level + 1, wanted, found);
    g_object_unref(child);
  }
}

int run_bench() {
  Child x({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, 3);
  const std::string display = ":" + x.line;
  setenv("DISPLAY", display.c_str(), 1);
  Child bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.line.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("NO_AT_BRIDGE");
  if (system("xsetroot -solid white") != 0) throw std::runtime_error("xsetroot failed");
  Child window({"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/grounding_fixture.py", "--button", "Save",
                "--button", "Open", "--paint", "Harbor"},
               1);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const platform::HostSeams& seams = app::system_seams();
  const auto ground = [&](const std::string& text) {
    auto answer = vision::run_grounding(seams, {}, {text, std::nullopt, "d"}, std::nullopt);
    return answer.ok() ? answer->source : answer.error().message;
  };
  if (ground("Save") != "uia" || ground("Harbor") != "ocr") throw std::runtime_error("the fixture is not as expected");

  if (atspi_init() > 1) throw std::runtime_error("libatspi cannot reach the accessibility bus");
  atspi_set_timeout(1000, 0);
  compare("element hit: ground_target(\"Save\") and the walk alone", 30,
          {{"baseline: libatspi walk, same depth and test",
            [] {
              AtspiAccessible* desktop = atspi_get_desktop(0);
              const int apps = atspi_accessible_get_child_count(desktop, nullptr);
              int found = 0;
              for (int i = 0; i < apps; ++i) {
                AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
                if (app == nullptr) continue;
                atspi_walk(app, 2, "save", found);
                g_object_unref(app);
              }
              g_object_unref(desktop);
              if (found != 1) throw std::runtime_error("libatspi saw " + std::to_string(found));
            }},
           {"our walk (find_automation_element)",
            [&] {
              auto found = vision::find_automation_element(*seams.accessibility, {"Save", std::nullopt, "d"},
                                                           vision::SearchSettings{});
              if (!found.ok() || !found->box) throw std::runtime_error("no element");
            }},
           {"opening a session (connection kept)",
            [&] {
              if (!seams.accessibility->open().ok()) throw std::runtime_error("no session");
            }},
           {"ground_target end to end", [&] { ground("Save"); }}});

  image::RgbaImage shot;
  compare("text tier stages on 1920x1080", 10,
          {{"capture of the display",
            [&] { shot = std::move(desktop_control::capture_display_pixels(*seams.displays, std::nullopt)).value(); }},
           {"recognition of the capture", [&] {
              const std::string_view pixels(reinterpret_cast<const char*>(shot.pixels.data()), shot.pixels.size());
              if (!vision::recognize_text(*seams.ocr, pixels, shot.width, shot.height).ok()) {
                throw std::runtime_error("recognition failed");
              }
            }}});

  compare("text hit and miss against capture plus recognition", 3,
          {{"baseline: capture + recognition",
            [&] {
              auto pixels = desktop_control::capture_display_pixels(*seams.displays, std::nullopt);
              const std::string_view view(reinterpret_cast<const char*>(pixels->pixels.data()), pixels->pixels.size());
              (void)vision::recognize_text(*seams.ocr, view, pixels->width, pixels->height);
            }},
           {"ground_target(\"Harbor\"), text hit", [&] { ground("Harbor"); }},
           {"ground_target(\"Zeppelin\"), miss", [&] { ground("Zeppelin"); }}});
  atspi_exit();
  return 0;
}

}  // namespace
}  // namespace orvane

int main() {
  try {
    return orvane::run_bench();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "grounding_bench: %s\n", e.what());
    return 1;
  }
}
