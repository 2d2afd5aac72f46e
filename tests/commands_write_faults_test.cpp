// Writes and exports that are cut short never cost the user the file that was
// there. A child running the real command is killed at random moments, over
// and over: the target then holds either the whole old content or the whole
// new one, and nothing part-written lies beside it. A full disk, injected
// through the file seam and, as root, met for real on a small tmpfs, fails the
// command with its sentence and leaves the old file whole and no partial file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "commands/file_commands.h"
#include "commands/workspace_export.h"
#include "commands_test_util.h"
#include "core/base64.h"
#include "core/os_error.h"
#include "platform/fake/forwarding_file_system.h"
#include "platform/fake/seams_of.h"
#include "support/mount_namespace.h"

extern char** environ;

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::fill;
using testing::read_bytes;
using testing::run_program;
using testing::TempHome;
using testing::write_bytes;

// Bytes that do not compress, so an archive of them is as large as they are.
std::string noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  return bytes;
}

// What a folder holds besides `target`.
std::vector<std::string> others_in(const fs::path& folder, const std::string& target) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != target) names.push_back(name);
  }
  return names;
}

// One command with its arguments on standard input (past the limit of one argument).
testing::InvokeResult call_with_input(const std::string& name, const json& args) {
  return run_program({ORVANE_INVOKE_PATH, name, "-"}, {}, args.dump());
}

// unzip's own test of every entry, and the names it holds.
bool sound_archive(const fs::path& archive, const std::set<std::string>& names) {
  auto tested = run_program({"/usr/bin/unzip", "-tq", archive.string()});
  if (tested.exit_code != 0) return false;
  auto listed = run_program({"/usr/bin/unzip", "-Z1", archive.string()});
  std::set<std::string> found;
  size_t start = 0;
  while (start < listed.out.size()) {
    const size_t end = std::min(listed.out.find('\n', start), listed.out.size());
    found.insert(listed.out.substr(start, end - start));
    start = end + 1;
  }
  return listed.exit_code == 0 && found == names;
}

// orvane-invoke NAME - with its arguments read from `args_file`, killed at will.
class Child {
 public:
  Child(const std::string& name, const fs::path& args_file) {
    std::vector<std::string> args = {ORVANE_INVOKE_PATH, name, "-"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, args_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }
  ~Child() { kill_and_wait(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  /// Kills the child (a no-op once it has ended) and reaps it; true when it had ended by itself.
  bool kill_and_wait() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status);
  }

 private:
  pid_t pid_ = -1;
};

// One command whose target is killed mid-way, round after round.
struct KillCase {
  std::string what;
  std::string command;
  json args;
  fs::path folder;      // where the target lies
  std::string target;   // its name
  std::string old_bytes;
  // Whether `bytes` are the whole new content (the old ones are never asked about).
  std::function<bool(const std::string& bytes)> is_new;
};

constexpr int kKillRounds = 100;

void kill_at_random(const KillCase& c, const fs::path& scratch, std::mt19937& random) {
  SCOPED_TRACE(c.what);
  const fs::path args_file = scratch / "args.json";
  write_bytes(args_file, c.args.dump());
  const fs::path target = c.folder / c.target;

  // One whole run tells how long the command takes, and what its result is.
  write_bytes(target, c.old_bytes);
  const auto began = std::chrono::steady_clock::now();
  {
    Child whole(c.command, args_file);
    ASSERT_TRUE(whole.started());
    while (!fs::exists(target) || read_bytes(target) == c.old_bytes) {
      ASSERT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << "the command never finished";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_TRUE(c.is_new(read_bytes(target)));

  std::uniform_int_distribution<int64_t> moment(0, took.count() * 11 / 10);
  int kept_old = 0, made_new = 0;
  std::set<std::string> whole_new;  // results already checked as whole (an archive differs by its time)
  // A busy machine can make every random moment fall on one side of the end
  // of the write: a few more rounds then kill at once, or once the new file is
  // in place, so both sides are always tried.
  for (int round = 0; round < kKillRounds + 20; ++round) {
    const bool extra = round >= kKillRounds;
    if (extra && kept_old > 0 && made_new > 0) break;
    write_bytes(target, c.old_bytes);
    Child child(c.command, args_file);
    ASSERT_TRUE(child.started());
    if (!extra) {
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    } else if (made_new == 0) {
      const auto waited = std::chrono::steady_clock::now();
      while (read_bytes(target) == c.old_bytes && std::chrono::steady_clock::now() - waited < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    child.kill_and_wait();

    const std::string now = read_bytes(target);
    if (now == c.old_bytes) {
      ++kept_old;
    } else if (whole_new.count(now) != 0 || c.is_new(now)) {
      whole_new.insert(now);
      ++made_new;
    } else {
      ADD_FAILURE() << "round " << round << ": the target holds " << now.size() << " bytes, neither old nor new";
    }
    // A kill between naming the finished file and the rename may leave it
    // under its temporary name, whole; never a part-written one.
    for (const auto& other : others_in(c.folder, c.target)) {
      const std::string stray = read_bytes(c.folder / other);
      EXPECT_TRUE(whole_new.count(stray) != 0 || c.is_new(stray))
          << "round " << round << ": a partial file '" << other << "' of " << stray.size() << " bytes was left";
      fs::remove(c.folder / other);
    }
    if (::testing::Test::HasFailure()) return;
  }
  // The kills landed both before and after the end of the write.
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(made_new, 0);
}

TEST(InterruptedWrites, AKilledCommandLeavesTheOldFileOrTheNewOneWhole) {
  TempHome home;
  const fs::path root = home.app_data() / "workspaces";
  const fs::path chat = root / "chat-k";
  const fs::path documents = home.home() / "Documents";
  const fs::path desktop = home.home() / "Desktop";
  const fs::path workspace = root / "chat-abc";
  for (const auto& folder : {chat, documents, desktop, workspace}) fs::create_directories(folder);
  const fs::path scratch = home.home() / "scratch";
  fs::create_directories(scratch);

  const std::string text = std::string(1 << 20, 'n');
  const std::string bytes = noise(1 << 20, 7);
  std::set<std::string> packed;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "part" + std::to_string(i) + ".bin";
    write_bytes(workspace / name, noise(256 << 10, static_cast<uint32_t>(i + 1)));
    packed.insert(name);
  }
  // An earlier good export, to be replaced.
  ASSERT_EQ(testing::call("export_workspace", {{"conversationId", "abc"},
                                               {"destination", "~/Desktop/site.zip"},
                                               {"consentToken", "~/Desktop/site.zip"}})
                .exit_code,
            0);
  const std::string earlier_archive = read_bytes(desktop / "site.zip");
  ASSERT_TRUE(sound_archive(desktop / "site.zip", packed));
  write_bytes(workspace / "late.txt", "written after the earlier export");
  std::set<std::string> packed_now = packed;
  packed_now.insert("late.txt");

  const std::vector<KillCase> cases = {
      {"write_file_content over a workspace file", "write_file_content",
       {{"path", "chat-k/notes.txt"}, {"content", text}}, chat, "notes.txt", std::string(512 << 10, 'o'),
       [&](const std::string& now) { return now == text; }},
      {"write_user_file_bytes over a file in Documents", "write_user_file_bytes",
       {{"path", "~/Documents/photo.bin"}, {"base64", base64_encode(bytes)}, {"consentToken", "~/Documents/photo.bin"}},
       documents, "photo.bin", noise(512 << 10, 3), [&](const std::string& now) { return now == bytes; }},
      {"export_workspace over an earlier archive", "export_workspace",
       {{"conversationId", "abc"}, {"destination", "~/Desktop/site.zip"}, {"consentToken", "~/Desktop/site.zip"}},
       desktop, "site.zip", earlier_archive,
       [&](const std::string& now) {
         write_bytes(scratch / "check.zip", now);
         return sound_archive(scratch / "check.zip", packed_now);
       }},
  };
  const auto seed = static_cast<uint32_t>(std::random_device{}());
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (const auto& c : cases) kill_at_random(c, scratch, random);
}

// ---------------------------------------------------------------------------
// A full disk through the file seam

// A disk with `room` bytes left for new files: a write takes what fits, then
// fails as a full disk does. `flush_fails` fails the flush before the rename.
class FullDisk final : public platform::fake::ForwardingFileSystem {
 public:
  FullDisk(uint64_t room, bool flush_fails) : room_(room), flush_fails_(flush_fails) {}

  Result<std::unique_ptr<platform::PendingFile>> replace_file_in(const platform::Handle& folder, const fs::path& name,
                                                                 const platform::FileCheck& check) override {
    auto real = ForwardingFileSystem::replace_file_in(folder, name, check);
    if (!real.ok()) return real.error();
    return std::unique_ptr<platform::PendingFile>(std::make_unique<Filling>(std::move(real).value(), *this));
  }

 private:
  class Filling final : public platform::PendingFile {
   public:
    Filling(std::unique_ptr<platform::PendingFile> real, FullDisk& disk) : real_(std::move(real)), disk_(disk) {}
    Status write(std::string_view bytes) override {
      const uint64_t fits = std::min<uint64_t>(bytes.size(), disk_.room_);
      disk_.room_ -= fits;
      ORVANE_TRY(real_->write(bytes.substr(0, fits)));
      if (fits < bytes.size()) return os_error_bare(ENOSPC);
      return ok_status();
    }
    Status put_in_place() override {
      if (disk_.flush_fails_) return os_error_bare(EIO);
      return real_->put_in_place();
    }

   private:
    std::unique_ptr<platform::PendingFile> real_;
    FullDisk& disk_;
  };

  uint64_t room_;
  bool flush_fails_;
};

TEST(FullDisk, AFailedWriteLeavesTheOldFileWholeAndNothingBesideIt) {
  struct Case {
    std::string what;
    std::function<Reply(const platform::HostSeams&)> write;
    std::string folder;  // below HOME
    std::string target;
    bool exists_before;
    bool flush_fails;
    std::string expected;
  };
  const std::string new_text = std::string(10000, 'N');
  const std::vector<Case> cases = {
      {"a workspace file, disk full part-way",
       [&](const platform::HostSeams& s) { return commands::write_file_content(s, "chat/notes.txt", new_text); },
       ".local/share/OrvaneBot/workspaces/chat", "notes.txt", true, false,
       "Could not write 'chat/notes.txt': No space left on device"},
      {"a workspace file, flush fails",
       [&](const platform::HostSeams& s) { return commands::write_file_content(s, "chat/notes.txt", new_text); },
       ".local/share/OrvaneBot/workspaces/chat", "notes.txt", true, true,
       "Could not write 'chat/notes.txt': Input/output error"},
      {"a new workspace file",
       [&](const platform::HostSeams& s) { return commands::write_file_content(s, "chat/new.txt", new_text); },
       ".local/share/OrvaneBot/workspaces/chat", "new.txt", false, false,
       "Could not write 'chat/new.txt': No space left on device"},
      {"a text file in Documents",
       [&](const platform::HostSeams& s) {
         return commands::write_user_file(s, "~/Documents/notes.txt", new_text, "~/Documents/notes.txt");
       },
       "Documents", "notes.txt", true, false, "Could not write '~/Documents/notes.txt': No space left on device"},
      {"bytes in Downloads, flush fails",
       [&](const platform::HostSeams& s) {
         return commands::write_user_file_bytes(s, "~/Downloads/a.bin", base64_encode(new_text), "~/Downloads/a.bin");
       },
       "Downloads", "a.bin", true, true, "Could not write '~/Downloads/a.bin': Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const fs::path folder = home.home() / c.folder;
    fs::create_directories(folder);
    const std::string old_text = "The notes as they were.\n";
    if (c.exists_before) write_bytes(folder / c.target, old_text);
    // A failing flush comes after every byte was written.
    FullDisk disk(c.flush_fails ? UINT64_MAX : 4096, c.flush_fails);
    auto reply = c.write(platform::fake::seams_of(disk));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, c.expected);
    if (c.exists_before) {
      const std::string now = read_bytes(folder / c.target);
      EXPECT_TRUE(now == old_text) << "the old file is now " << now.size() << " bytes";
    } else {
      EXPECT_FALSE(fs::exists(folder / c.target));
    }
    EXPECT_EQ(others_in(folder, c.target), std::vector<std::string>{}) << "nothing part-written beside it";
  }
}

// ---------------------------------------------------------------------------
// A real full disk: a small tmpfs in a mount namespace of the test's own

constexpr const char* kInsideVariable = "ORVANE_TEST_INSIDE_SMALL_DISK";

void mount_small_disk(const fs::path& at) {
  fs::create_directories(at);
  ASSERT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
}

// Fills the disk under `folder` until `room` bytes are left.
void fill_up(const fs::path& folder, uint64_t room) {
  struct statvfs st {};
  ASSERT_EQ(::statvfs(folder.c_str(), &st), 0);
  const uint64_t free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  ASSERT_GT(free_bytes, room);
  write_bytes(folder / "filler", std::string(free_bytes - room, 'f'));
}

// Runs inside the namespace the test below makes; skipped when run on its own.
TEST(SmallDisk, Inside) {
  if (std::getenv(kInsideVariable) == nullptr) {
    GTEST_SKIP() << "runs inside a mount namespace of its own, started by SmallDisk.FullDiskKeepsWhatWasThere";
  }
  TempHome home;
  const fs::path workspaces = home.app_data() / "workspaces";
  const fs::path documents = home.home() / "Documents";
  const fs::path desktop = home.home() / "Desktop";
  for (const auto& disk : {workspaces, documents, desktop}) mount_small_disk(disk);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string old_text = "The notes as they were.\n";
  const std::string new_text = noise(256 << 10, 9);

  struct Case {
    std::string what;
    std::string command;
    json args;
    fs::path folder;
    std::string target;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"write_file_content", "write_file_content", {{"path", "chat/notes.txt"}, {"content", base64_encode(new_text)}},
       workspaces / "chat", "notes.txt", "Could not write 'chat/notes.txt': No space left on device"},
      {"write_user_file", "write_user_file",
       {{"path", "~/Documents/notes.txt"}, {"content", base64_encode(new_text)}, {"consentToken", "~/Documents/notes.txt"}},
       documents, "notes.txt", "Could not write '~/Documents/notes.txt': No space left on device"},
      {"write_user_file_bytes", "write_user_file_bytes",
       {{"path", "~/Documents/a.bin"}, {"base64", base64_encode(new_text)}, {"consentToken", "~/Documents/a.bin"}},
       documents, "a.bin", "Could not write '~/Documents/a.bin': No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.folder);
    write_bytes(c.folder / c.target, old_text);
    fill_up(c.folder, 64 << 10);
    auto result = call_with_input(c.command, c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, c.expected);
    const std::string now = read_bytes(c.folder / c.target);
    EXPECT_TRUE(now == old_text) << "the old file is now " << now.size() << " bytes";
    EXPECT_EQ(others_in(c.folder, c.target), std::vector<std::string>{"filler"});
    fs::remove(c.folder / "filler");
    fs::remove(c.folder / c.target);
  }

  // An export that runs out of room keeps the earlier archive.
  const fs::path workspace = workspaces / "chat-abc";
  write_bytes(workspace / "a.txt", "small");
  const json export_args = {{"conversationId", "abc"}, {"destination", "~/Desktop/site.zip"}, {"consentToken", "~/Desktop/site.zip"}};
  ASSERT_EQ(testing::call("export_workspace", export_args).exit_code, 0);
  const std::string earlier = read_bytes(desktop / "site.zip");
  write_bytes(workspace / "big.bin", noise(300 << 10, 5));
  fill_up(desktop, 64 << 10);
  auto result = testing::call("export_workspace", export_args);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out.rfind("Could not write 'big.bin' into the zip: No space left on device", 0), 0u) << result.out;
  EXPECT_TRUE(read_bytes(desktop / "site.zip") == earlier) << "the earlier archive stays whole";
  EXPECT_EQ(others_in(desktop, "site.zip"), std::vector<std::string>{"filler"});
}

TEST(SmallDisk, FullDiskKeepsWhatWasThere) {
  if (std::getenv(kInsideVariable) != nullptr) GTEST_SKIP() << "already inside";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  testing::expect_passes_in_own_mount_namespace("SmallDisk.Inside", kInsideVariable);
}

}  // namespace
}  // namespace orvane
