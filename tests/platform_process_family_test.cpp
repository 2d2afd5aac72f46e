// This program's processes: the table walked down from a process through a
// folder laid out as /proc (names with blanks and parentheses, vanished and
// unrelated entries), and the real table with a child of this test; of them,
// those that show the window: the host and WebKit's processes with their
// sandbox helpers, never the programs the host starts for the user.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process_family.h"
#include "support/test_env.h"

extern char** environ;

namespace orvane {
namespace {

TEST(ProcessFamily, DescendantsFromTheTable) {
  testing::TempHome home;
  const auto proc = home.home() / "proc";
  const auto entry = [&](const std::string& pid, const std::string& stat) {
    std::filesystem::create_directories(proc / pid);
    if (!stat.empty()) std::ofstream(proc / pid / "stat") << stat;
  };
  entry("1", "1 (init) S 0 1 1 0");
  entry("10", "10 (orvane-bot) S 1 10 10 0");
  entry("11", "11 (WebKitWeb) Proc) S 10 10 10 0");  // a name may hold ") "
  entry("12", "12 (bwrap helper) S 11 10 10 0");
  entry("13", "13 (other) S 1 13 13 0");
  entry("14", "");  // ended while the table was read
  entry("self", "10 (orvane-bot) S 1 10 10 0");
  EXPECT_EQ(platform::process_family(10, proc), (std::set<int64_t>{10, 11, 12}));
  EXPECT_EQ(platform::process_family(13, proc), (std::set<int64_t>{13}));
  EXPECT_EQ(platform::process_family(10, home.home() / "missing"), (std::set<int64_t>{10}));
}

TEST(ProcessFamily, WindowProcessesAreTheHostAndWebKits) {
  testing::TempHome home;
  const auto proc = home.home() / "proc";
  const auto entry = [&](int pid, const std::string& name, int parent) {
    std::filesystem::create_directories(proc / std::to_string(pid));
    std::ofstream(proc / std::to_string(pid) / "stat") << pid << " (" << name << ") S " << parent << " 1 1 0";
  };
  entry(1, "init", 0);
  entry(10, "orvane-bot", 1);
  entry(11, "WebKitWebProces", 10);   // names are cut to 15 bytes
  entry(12, "WebKitNetworkPr", 10);
  entry(13, "bwrap", 10);             // WebKit's sandbox: bwrap, bwrap, the web process
  entry(14, "bwrap", 13);
  entry(15, "WebKitWebProces", 14);
  entry(16, "xdg-dbus-proxy", 10);    // its bus proxy
  entry(20, "chromium", 10);          // the agent's browser and its children
  entry(21, "chromium", 20);
  entry(30, "bwrap", 10);             // a consented run in the app's sandbox, and what it opened
  entry(31, "python3", 30);
  entry(32, "gedit", 31);
  entry(40, "bwrap", 10);             // a run that starts a WebKit browser is still the user's
  entry(41, "epiphany", 40);
  entry(42, "WebKitWebProces", 41);
  entry(50, "mousepad", 10);
  entry(60, "WebKitWebProces", 1);    // another program's WebKit
  EXPECT_EQ(platform::window_processes(10, proc), (std::set<int64_t>{10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(platform::process_family(10, proc).size(), 16U);  // the whole family still
  EXPECT_EQ(platform::window_processes(10, home.home() / "missing"), (std::set<int64_t>{10}));
}

TEST(ProcessFamily, OwnChildIsFamily) {
  pid_t child = 0;
  char sleep_word[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_word, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  const auto family = platform::process_family(getpid());
  const auto window = platform::own_window_processes();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(family.count(getpid()) == 1);
  EXPECT_TRUE(family.count(child) == 1);
  EXPECT_TRUE(family.count(1) == 0);
  // A program this one started shows none of its window.
  EXPECT_EQ(window, (std::set<int64_t>{getpid()}));
}

}  // namespace
}  // namespace orvane
