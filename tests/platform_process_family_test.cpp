// This program's processes: the table walked down from a process through a
// folder laid out as /proc (names with blanks and parentheses, vanished and
// unrelated entries), and the real table with a child of this test.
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

TEST(ProcessFamily, OwnChildIsFamily) {
  pid_t child = 0;
  char sleep_word[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_word, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  const auto family = platform::own_process_family();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(family.count(getpid()) == 1);
  EXPECT_TRUE(family.count(child) == 1);
  EXPECT_TRUE(family.count(1) == 0);
}

}  // namespace
}  // namespace orvane
