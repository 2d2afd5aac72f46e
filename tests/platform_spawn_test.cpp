// The process seam's spawn: a program that outlives the call, handled through
// its child handle (wait, signal, kill, detach), and never left as a zombie or
// a stray when the handle goes.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_env.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "Z" for a zombie, "" once the process is gone altogether.
std::string process_state(uint32_t pid) {
  // Reads the stat line; the name in parentheses may itself hold ")", hence the search from the
  // end.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  // The state letter sits two places after the last ")"; a missing file or a cut line gives "".
  return close == std::string::npos || close + 2 >= text.size() ? "" : text.substr(close + 2, 1);
}

// Polls every 10 ms until the stat file can no longer be read, or gives up at the limit.
bool gone_within(uint32_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_state(pid).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::unique_ptr<ChildProcess> start(std::vector<std::string> argv) {
  // The second field is the working folder, left empty here.
  auto child = system_process_launcher().spawn({std::move(argv), {}});
  EXPECT_TRUE(child.ok()) << child.error().message;
  // Null on failure, after the expectation has recorded it, so callers only need to assert on the
  // pointer.
  return child.ok() ? std::move(*child) : nullptr;
}

TEST(ProcessSpawn, WaitSignalAndKill) {
  auto child = start({"sleep", "30"});
  ASSERT_TRUE(child);
  EXPECT_GT(child->pid(), 0u);
  // A wait that times out gives nullopt rather than a status.
  EXPECT_EQ(child->wait(50ms), std::nullopt) << "still running";
  ASSERT_TRUE(child->signal(SIGTERM).ok());
  // A death by signal is reported as 128 plus the signal number, 143 for SIGTERM.
  EXPECT_EQ(child->wait(5s), 128 + SIGTERM);
  EXPECT_TRUE(process_state(child->pid()).empty()) << "reaped by the wait";
  // The process was reaped, so its pid no longer exists and signalling it fails.
  EXPECT_EQ(child->signal(SIGTERM).error().message, "No such process");

  auto quick = start({"sh", "-c", "exit 7"});
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->wait(5s), 7);

  auto stubborn = start({"sh", "-c", "trap '' TERM; sleep 30"});
  ASSERT_TRUE(stubborn);
  const uint32_t pid = stubborn->pid();
  // The shell ignores SIGTERM, yet the state is checked right after kill returns, so kill must end
  // and reap it before returning.
  stubborn->kill();
  EXPECT_TRUE(process_state(pid).empty());
}

TEST(ProcessSpawn, DroppingTheHandleEndsTheWholeGroup) {
  testing::TempHome home;
  const fs::path marker = home.home() / "grandchild.pid";
  // The grandchild's pid is written to a temporary file and renamed, so the test never reads half
  // a number; "wait" keeps the shell alive beside it.
  auto child = start({"sh", "-c", "sleep 30 & echo $! > '" + marker.string() + ".tmp' && mv '" + marker.string() + ".tmp' '" + marker.string() + "'; wait"});
  ASSERT_TRUE(child);
  const uint32_t pid = child->pid();
  // However slow the machine: the grandchild is started before the handle goes.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  uint32_t grandchild = 0;
  std::ifstream(marker) >> grandchild;
  ASSERT_GT(grandchild, 0u);
  // Destroying the handle is what must end the child and its group.
  child.reset();
  EXPECT_TRUE(process_state(pid).empty()) << "killed and reaped";
  // The grandchild is no child of this test, so its end is polled for rather than waited on.
  EXPECT_TRUE(gone_within(grandchild, 20s)) << "its own process group went with it";
}

TEST(ProcessSpawn, DetachedProgramsRunOnAndAreReapedWhenTheyEnd) {
  testing::TempHome home;
  const fs::path go = home.home() / "go";
  auto child = start({"sh", "-c", "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done"});
  ASSERT_TRUE(child);
  const uint32_t pid = child->pid();
  // Detached first, so destroying the handle leaves the program running.
  child->detach();
  child.reset();
  // Gives a wrongful kill by the handle's destruction time to show.
  std::this_thread::sleep_for(100ms);
  // Whatever it is doing at this instant, it is alive: neither gone nor a zombie.
  const std::string state = process_state(pid);
  EXPECT_TRUE(!state.empty() && state != "Z") << "runs on after the handle is gone, state '" << state << "'";
  // The loop sees the file and ends.
  std::ofstream(go) << "";
  // Gone rather than "Z" shows that the exit is collected although no handle remains.
  EXPECT_TRUE(gone_within(pid, 20s)) << "its exit is collected: no zombie";
}

TEST(ProcessSpawn, WhatTheProgramGets) {
  testing::TempHome home;
  const fs::path out = home.home() / "out.txt";
  // Standard input is the null device; standard output and error go nowhere; own group.
  auto child = start({"sh", "-c",
                      "{ wc -c; echo group=$(($(cut -d' ' -f5 /proc/$$/stat) == $$)); echo $(ls /proc/self/fd) | tr ' ' ,; } > '" +
                          out.string() + "'; echo noise; echo noise >&2"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(10s), 0);
  std::ifstream in(out);
  std::string bytes, group, fds;
  in >> bytes >> group >> fds;
  EXPECT_EQ(bytes, "0");
  EXPECT_EQ(group, "group=1");
  // Descriptor 3 is the one ls opened to list its own folder.
  EXPECT_EQ(fds, "0,1,2,3") << "the three streams and the listing's own; nothing of the host";
}

TEST(ProcessSpawn, StartFailures) {
  // An empty argument list, a program that does not exist, and an argument with a null byte inside
  // it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no program to start"},
      {{"/nonexistent/program"}, "No such file or directory"},
      {{"sleep", std::string("1\0", 2)}, "arguments cannot contain null bytes"},
  };
  for (const auto& [argv, expected] : cases) {
    auto child = system_process_launcher().spawn({argv, {}});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message, expected);
  }
  // A working folder that does not exist fails the start with the system's own message.
  auto in_missing = system_process_launcher().spawn({{"true"}, "/nonexistent/folder"});
  ASSERT_FALSE(in_missing.ok());
  EXPECT_EQ(in_missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace orvane::platform
