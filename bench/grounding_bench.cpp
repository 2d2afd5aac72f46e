// ground_target end to end on a real desktop (its own Xvfb, D-Bus session and
// accessibility bus, and GTK fixtures), arms interleaved in every round:
// - a word by text recognition on a busy desktop: 1, 5, 10 and 20
//   application-sized windows (1200x800, cascaded) on a dark and on a light
//   desktop, and 5 and 20 small tiled windows, against one pass of the
//   `tesseract` program over a screenshot of the same screen (on one thread
//   and on every core, the faster of the two); every call must find the word, on the top
//   window, and the table prints the ratio to that floor, min and median;
//   then the same with an accessibility bus and a word that is no accessible
//   name, where the element search's retry window comes first;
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
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/system_seams.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/unicode.h"
#include "platform/fake/fake_accessibility.h"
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

// One pass of the tesseract program over `png`, its output thrown away; on one
// thread, or with OpenMP's threads on every core.
void tesseract_pass(const std::string& png, bool one_thread = true) {
  static const std::string limit = "OMP_THREAD_LIMIT=1";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("OMP_")) continue;
    env.push_back(*e);
  }
  if (one_thread) env.push_back(const_cast<char*>(limit.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "tesseract", out = "stdout";
  std::string input = png;
  char* argv[] = {program.data(), input.data(), out.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "tesseract", &actions, nullptr, argv, env.data()) != 0) {
    throw std::runtime_error("cannot start tesseract");
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("tesseract failed");
}

std::string screenshot_png(const platform::HostSeams& seams, const std::string& path) {
  auto shot = desktop_control::capture_display_png(*seams.displays, std::nullopt);
  if (!shot.ok()) throw std::runtime_error(shot.error().message);
  auto png = base64_decode(std::string_view(*shot).substr(shot->find(',') + 1));
  std::ofstream(path, std::ios::binary) << *png;
  return path;
}

struct Screen {
  std::string name;
  std::string root;                  // the desktop's colour
  std::vector<std::string> windows;  // the fixture's arguments
};

// The floor and ground_target("Falcon") on one screen, interleaved; each
// call must land on the word the fixture painted on its top window.
void busy_row(const platform::HostSeams& seams, const Screen& screen, int rounds) {
  if (system(("xsetroot -solid " + screen.root).c_str()) != 0) throw std::runtime_error("xsetroot failed");
  std::vector<std::string> argv{"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/app_windows_fixture.py",
                                "--target", "Falcon"};
  argv.insert(argv.end(), screen.windows.begin(), screen.windows.end());
  Child fixture(argv, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto ready = json::parse(fixture.line);
  const auto target = ready["targets"].back();
  const int tx = target[0], ty = target[1], tw = target[2], th = target[3];
  const std::string png = screenshot_png(seams, "/tmp/orvane-grounding-bench-" + std::to_string(getpid()) + ".png");
  const auto ground = [&] {
    auto answer = vision::run_grounding(seams, {}, {"Falcon", std::nullopt, "d"}, std::nullopt);
    if (!answer.ok()) throw std::runtime_error(screen.name + ": " + answer.error().message);
    const auto& point = answer->point;
    if (answer->source != "ocr" || !point || point->x < tx || point->x >= tx + tw || point->y < ty ||
        point->y >= ty + th) {
      throw std::runtime_error(screen.name + ": the word was not found on the top window");
    }
  };
  std::vector<double> one_thread, every_core, ours;
  ground();
  // The program on every core is the floor where that is faster; on a busy
  // machine OpenMP's spinning threads can take minutes, so it is tried once first.
  const double single = ms_of([&] { tesseract_pass(png); });
  const bool openmp = ms_of([&] { tesseract_pass(png, false); }) < 2 * single;
  const std::vector<std::function<void()>> arms = {
      [&] { one_thread.push_back(ms_of([&] { tesseract_pass(png); })); },
      [&] { ours.push_back(ms_of(ground)); },
      [&] {
        if (openmp) every_core.push_back(ms_of([&] { tesseract_pass(png, false); }));
      }};
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < arms.size(); ++i) arms[(static_cast<size_t>(r) + i) % arms.size()]();
  }
  std::remove(png.c_str());
  const bool cores_faster = openmp && stats(every_core).median < stats(one_thread).median;
  const auto& floor = cores_faster ? every_core : one_thread;
  const auto f = stats(floor);
  const auto o = stats(ours);
  std::printf("  %-34s %8.0f %8.0f   %8.0f %8.0f   %6.2fx %6.2fx  %s\n", screen.name.c_str(), f.min, f.median,
              o.min, o.median, o.min / f.min, o.median / f.median,
              cores_faster ? "(floor on every core)" : openmp ? "(floor on one thread)" : "(floor on one thread; OpenMP stalled)");
  std::fflush(stdout);
}

void busy_desktop_table(const platform::HostSeams& system, int rounds) {
  // Without an accessibility bus the element search answers at once.
  platform::fake::FakeAccessibility no_bus;
  no_bus.open_error = "no accessibility bus";
  platform::HostSeams seams = system;
  seams.accessibility = &no_bus;
  log::set_filter("orvane_desktop::vision=error");
  std::printf("ground_target(\"Falcon\") by text against one tesseract pass over the same screen (%d rounds)\n",
              rounds);
  std::printf("  %-34s %8s %8s   %8s %8s   %7s %7s\n", "screen", "floor ms", "median", "ours ms", "median",
              "ratio", "median");
  for (const char* root : {"black", "white"}) {
    for (int count : {1, 5, 10, 20}) {
      busy_row(seams, {std::to_string(count) + " windows 1200x800, " + (root[0] == 'b' ? "dark" : "light"), root,
                       {"--count", std::to_string(count)}},
               rounds);
    }
  }
  for (int count : {5, 20}) {
    busy_row(seams, {std::to_string(count) + " small tiled windows, light", "white",
                     {"--layout", "tile", "--width", "380", "--height", "270", "--count", std::to_string(count),
                      "--target-in", std::to_string(count - 2)}},
             rounds);
  }
  std::printf("with an accessibility bus (the word is no accessible name: the element search's retry window first)\n");
  busy_row(system, {"5 small tiled windows, light, bus", "white",
                    {"--layout", "tile", "--width", "380", "--height", "270", "--count", "5", "--target-in", "3"}},
           std::max(2, rounds / 2));
  log::set_filter("");
}

int rounds_of_busy() {
  const char* rounds = std::getenv("ORVANE_BENCH_ROUNDS");
  return rounds != nullptr ? std::max(1, std::atoi(rounds)) : 6;
}

int run_bench() {
  Child x({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, 3);
  const std::string display = ":" + x.line;
  setenv("DISPLAY", display.c_str(), 1);
  Child bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.line.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("NO_AT_BRIDGE");
  // The fixtures are this benchmark's children; only the benchmark stands for the app.
  platform::HostSeams seams = app::system_seams();
  seams.own_processes = [] { return std::set<int64_t>{getpid()}; };
  busy_desktop_table(seams, rounds_of_busy());
  if (std::getenv("ORVANE_BENCH_BUSY_ONLY") != nullptr) return 0;

  if (system("xsetroot -solid white") != 0) throw std::runtime_error("xsetroot failed");
  Child window({"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/grounding_fixture.py", "--button", "Save",
                "--button", "Open", "--paint", "Harbor"},
               1);
  std::this_thread::sleep_for(std::chrono::seconds(1));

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
