// Confinement of the file and shell commands against an attacker who controls
// links in the workspace or a user area: a link chain the kernel follows but
// whose resolved text is too long to name, a file swapped for an outside link
// while it is read, and a user-area folder swapped for a link to a credential
// folder while it is written. Links that stay inside keep working.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "commands/file_commands.h"
#include "commands_test_util.h"
#include "platform/file_system.h"
#include "platform/fake/seams_of.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using platform::fake::seams_of;
using testing::call;
using testing::outcome;
using testing::refused;
using testing::InvokeResult;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

constexpr const char* kKey = "-----BEGIN OPENSSH PRIVATE KEY-----";

struct Places {
  TempHome home;
  fs::path root = home.app_data() / "workspaces";
  fs::path ssh = home.home() / ".ssh";
  Places() {
    fs::create_directories(root / "chat");
    write_bytes(ssh / "id_rsa", kKey);
  }
};

// `levels` nested folders named `letter` x 200 below the open folder `dir`,
// made through descriptors since their full path is longer than the OS can
// name. Answers the deepest one, open, and the path text from `dir` to it.
std::pair<int, std::string> make_deep(int dir, char letter, int levels) {
  const std::string name(200, letter);
  int current = ::dup(dir);
  std::string text;
  for (int i = 0; i < levels; ++i) {
    EXPECT_EQ(::mkdirat(current, name.c_str(), 0700), 0);
    int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(current);
    current = next;
    text += (i == 0 ? "" : "/") + name;
  }
  return {current, text};
}

// folder/l1 -> a deep folder holding l2 -> a deeper folder holding l3 -> `target`.
// Each link's text is short enough, but the path they resolve to is not.
void make_long_chain(const fs::path& folder, const fs::path& target) {
  int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  auto [a, a_text] = make_deep(top, 'a', 18);
  auto [b, b_text] = make_deep(a, 'b', 18);
  ASSERT_EQ(::symlinkat(a_text.c_str(), top, "l1"), 0);
  ASSERT_EQ(::symlinkat(b_text.c_str(), a, "l2"), 0);
  ASSERT_EQ(::symlinkat(target.c_str(), b, "l3"), 0);
  ::close(b);
  ::close(a);
  ::close(top);
  ASSERT_GT(a_text.size() + b_text.size(), static_cast<size_t>(PATH_MAX));
  ASSERT_TRUE(fs::exists(folder / "l1" / "l2" / "l3")) << "the kernel follows the chain";
}

TEST(Confinement, LinkChainTooLongToNameIsRefused) {
  Places at;
  make_long_chain(at.root / "chat", at.ssh);
  fs::create_directories(at.home.home() / "Documents");
  make_long_chain(at.home.home() / "Documents", at.ssh);

  const std::string key_path = "chat/l1/l2/l3/id_rsa";
  EXPECT_EQ(outcome(call("read_file", {{"path", key_path}})),
            refused("'" + key_path + "' resolves outside the workspace via a link"));
  EXPECT_EQ(outcome(call("list_directory", {{"path", "chat/l1/l2/l3"}})),
            refused("'chat/l1/l2/l3' resolves outside the workspace via a link"));
  EXPECT_EQ(outcome(call("write_file_content", {{"path", "chat/l1/l2/l3/authorized_keys"}, {"content", "x"}})),
            refused("'chat/l1/l2/l3/authorized_keys' resolves outside the workspace via a link"));
  EXPECT_EQ(outcome(call("run_shell_command", {{"command", "cat id_rsa"}, {"consentToken", ""},
                                               {"workingDirectory", "chat/l1/l2/l3"}})),
            refused("'chat/l1/l2/l3' resolves outside the workspace via a link"));

  const std::string area_dir = "~/Documents/l1/l2/l3";
  EXPECT_EQ(outcome(call("run_shell_command", {{"command", "cat id_rsa"}, {"consentToken", "cat id_rsa\n" + area_dir},
                                               {"workingDirectory", area_dir}})),
            refused("'" + area_dir + "' resolves outside the runnable user areas via a link"));
  EXPECT_EQ(outcome(call("write_user_file", {{"path", area_dir + "/authorized_keys"}, {"content", "x"},
                                             {"consentToken", area_dir + "/authorized_keys"}})),
            refused("'" + area_dir + "/authorized_keys' resolves outside the writable user areas via a link"));
  EXPECT_FALSE(fs::exists(at.ssh / "authorized_keys"));
}

TEST(Confinement, LinksThatStayInsideStillWork) {
  Places at;
  write_bytes(at.root / "chat" / "sub" / "f.txt", "inside");
  fs::create_directory_symlink(at.root / "chat" / "sub", at.root / "chat" / "abs");  // absolute, yet inside
  fs::create_directory_symlink("sub", at.root / "chat" / "rel");
  for (const std::string dir : {"chat/abs", "chat/rel"}) {
    EXPECT_EQ(outcome(call("read_file", {{"path", dir + "/f.txt"}})), "-> \"inside\"") << dir;
    EXPECT_EQ(outcome(call("list_directory", {{"path", dir}})),
              R"(-> [{"name":"f.txt","is_directory":false,"size_bytes":6}])")
        << dir;
    const json ran = testing::reply_of(call("run_shell_command", {{"command", "cat f.txt"}, {"consentToken", ""},
                                                          {"workingDirectory", dir}}));
    EXPECT_EQ(ran.value("stdout", ""), "inside") << dir << ": " << ran;
  }
  // Into another conversation's folder, though inside the workspace, is out of this one.
  write_bytes(at.root / "other" / "f.txt", "theirs");
  fs::create_directory_symlink("../other", at.root / "chat" / "theirs");
  EXPECT_EQ(outcome(call("read_file", {{"path", "chat/theirs/f.txt"}})),
            refused("'chat/theirs/f.txt' leads outside this conversation's folder"));
}

// Exchanges two names atomically, over and over, until stopped.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  void run() {
    while (!stop_) {
      ::syscall(SYS_renameat2, AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    }
  }

  fs::path a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Confinement, AFileSwappedForAnOutsideLinkIsNeverRead) {
  Places at;
  write_bytes(at.root / "chat" / "f.txt", "inside");
  fs::create_symlink(at.ssh / "id_rsa", at.root / "chat" / "swap");
  const std::string link_refusal = refused("'chat/f.txt' resolves outside the workspace via a link");
  int inside = 0, refusals = 0, leaks = 0;
  std::vector<std::string> others;
  {
    Swapper swapper(at.root / "chat" / "f.txt", at.root / "chat" / "swap");
    for (int i = 0; i < 400; ++i) {
      const std::string got = outcome(commands::read_file(seams_of(platform::system_file_system()), "chat/f.txt"));
      if (got == "-> \"inside\"") ++inside;
      else if (got == link_refusal) ++refusals;
      else if (got.find(kKey) != std::string::npos) ++leaks;
      else others.push_back(got);
    }
  }
  EXPECT_EQ(leaks, 0);
  EXPECT_TRUE(others.empty()) << others.front();
  EXPECT_GT(inside, 0);
  EXPECT_GT(refusals, 0) << "the swap was never seen, so the race was not tried";
}

TEST(Confinement, AUserAreaSwappedForACredentialLinkIsNeverWritten) {
  Places at;
  const fs::path desktop = at.home.home() / "Desktop";
  fs::create_directories(desktop);
  fs::create_directory_symlink(at.ssh, at.home.home() / "desk-swap");
  const std::string path = "~/Desktop/authorized_keys";
  int written = 0, refusals = 0;
  std::vector<std::string> others;
  {
    Swapper swapper(desktop, at.home.home() / "desk-swap");
    for (int i = 0; i < 400; ++i) {
      const std::string got =
          outcome(commands::write_user_file(seams_of(platform::system_file_system()), path, "ssh-ed25519 AAAA", path));
      if (got == "-> null") ++written;
      else if (got == "Refused: this path holds credentials and is off limits (.ssh)" ||
               got == refused("'" + path + "' resolves outside the writable user areas via a link"))
        ++refusals;
      else others.push_back(got);
    }
  }
  EXPECT_FALSE(fs::exists(at.ssh / "authorized_keys")) << "a write landed in the credential folder";
  EXPECT_TRUE(others.empty()) << others.front();
  EXPECT_GT(written, 0);
  EXPECT_GT(refusals, 0) << "the swap was never seen, so the race was not tried";
}

}  // namespace
}  // namespace orvane
