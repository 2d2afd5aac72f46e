// run_shell_command through the real router: where a command runs (the
// working-directory rules and their refusals, which leave the disk untouched),
// the two consent-token rules byte for byte, how the line is cut into words,
// capture at the caps, exit codes and failed starts. The reply rules and the
// 180-second limit are checked in-process with a launcher that records or
// shortens what the command asks for; the POSIX launcher itself is tested with
// short deadlines: time-out and group kill, both streams at once, a descendant
// holding a pipe, and what the child inherits.
#include "commands/shell_command.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "commands_test_util.h"
#include "platform/fake/fake_sandbox.h"
#include "platform/process.h"
#include "platform/fake/seams_of.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call;
using testing::credential;
using testing::fill;
using testing::outcome;
using testing::refused;
using testing::InvokeResult;
using testing::reply_of;
using testing::TempHome;
using testing::write_bytes;

const std::string kMismatch = "Invalid request: the approved command and directory do not match what would run";
const std::string kVersionControl = "Changes version control state, which may publish your code.";

std::string outside(const std::string& dir) {
  return refused("'" + dir + "' is outside the runnable user areas (Desktop, Documents, Downloads, ~)");
}
std::string consent(const std::string& reason) {
  return "Consent required: this command was not approved by the user. Reason: " + reason;
}

json shell_args(const std::string& command, const std::string& token, const std::optional<std::string>& dir) {
  json args = json::object();
  args["command"] = command;
  args["consentToken"] = token;
  if (dir) args["workingDirectory"] = *dir;
  return args;
}

InvokeResult shell(const std::string& command, const std::string& token,
                   const std::optional<std::string>& dir = std::nullopt) {
  return call("run_shell_command", shell_args(command, token, dir));
}

// The folders a test works in.
struct Places {
  TempHome home;
  fs::path root = home.app_data() / "workspaces";
  // Programs see only the conversation folder they run in: files they read live there.
  fs::path chat = root / "chat-1";
  Places() { fs::create_directories(root); }
  std::vector<std::pair<std::string, std::string>> values() const {
    return {{"{root}", root.string()}, {"{home}", home.home().string()}};
  }
};

// ---------------------------------------------------------------------------
// Where it runs

struct DirCase {
  std::optional<std::string> dir;
  std::string token;
  std::string expected;  // "-> " and the folder pwd printed, or the refusal
};

TEST(RunShellCommand, WorkingDirectoryTable) {
  Places at;
  write_bytes(at.home.home() / "Documents" / "a.txt", "a file");
  fs::create_directory_symlink("/usr", at.home.home() / "Documents" / "out");
  fs::create_directory_symlink("/usr", at.root / "linked");
  const std::vector<DirCase> cases = {
      {std::nullopt, "", "-> {root}"},
      {"", "", "-> {root}"},
      {" \u3000\t\u2028", "", "-> {root}"},
      {"chat-abc", "", "-> {root}/chat-abc"},
      {" chat-abc/src/ ", "", "-> {root}/chat-abc/src"},
      // One character is a workspace name but "~", the home; on Linux a backslash is part of a name.
      {"\u00e9", "", "-> {root}/\u00e9"},
      {"~\\Desktop", "", "-> {root}/~\\Desktop"},
      {"/", "", refused("'/' is outside {root}")},
      {"chat/../x", "", refused("'chat/../x' traverses upward")},
      {"chat/.AWS", "", credential(".aws")},
      {"linked/lib", "", refused("'linked/lib' resolves outside the workspace via a link")},
      // User areas: bound to "{command}\n{dir}", the folder made when missing.
      {"~/Desktop/site", "pwd\n~/Desktop/site", "-> {home}/Desktop/site"},
      {" ~/Desktop/site\u00a0", "pwd\n~/Desktop/site", "-> {home}/Desktop/site"},
      {"~//Desktop", "pwd\n~//Desktop", "-> {home}/Desktop"},
      {"{home}/Documents/proj", "pwd\n{home}/Documents/proj", "-> {home}/Documents/proj"},
      {"{home}", "pwd\n{home}", "-> {home}"},
      {"~", "pwd\n~", "-> {home}"},
      {"~", "", kMismatch},
      {"{root}/chat", "pwd\n{root}/chat", "-> {root}/chat"},
      {"{root}/linked", "pwd\n{root}/linked", refused("'{root}/linked' resolves outside the workspace via a link")},
      {"~/Desktop/site", "pwd", kMismatch},
      {"~/Desktop/site", "", kMismatch},
      {"~/Desktop/site", "pwd\n~/Desktop/site ", kMismatch},
      {"~/Desktop/site", "pwd\n{home}/Desktop/site", kMismatch},
      {"~/.ssh", "pwd\n~/.ssh", credential(".ssh")},
      {std::string("~/Desktop/a\0b", 13), std::string("pwd\n~/Desktop/a\0b", 17),
       "Invalid request: file paths cannot contain null bytes"},
      {"~/Documents/a.txt", "pwd\n~/Documents/a.txt", "Invalid request: '~/Documents/a.txt' is a file, not a directory"},
      {"~/Documents/../x", "pwd\n~/Documents/../x", refused("'{home}/Documents/../x' traverses upward")},
      {"/usr/lib", "pwd\n/usr/lib", outside("/usr/lib")},
      {"{home}2/x", "pwd\n{home}2/x", outside("{home}2/x")},
      {"~/Documents/out/x", "pwd\n~/Documents/out/x",
       refused("'~/Documents/out/x' resolves outside the runnable user areas via a link")},
      // The app's own data (key store, database) is no place to run programs.
      {"~/.local/share/OrvaneBot", "pwd\n~/.local/share/OrvaneBot", outside("~/.local/share/OrvaneBot")},
  };
  for (const auto& c : cases) {
    std::optional<std::string> dir = c.dir ? std::optional(fill(*c.dir, at.values())) : std::nullopt;
    std::string token = fill(c.token, at.values());
    std::string expected = fill(c.expected, at.values());
    const auto before = testing::disk_snapshot(at.home.home());
    InvokeResult result = shell("pwd", token, dir);
    if (expected.starts_with("-> ")) {
      ASSERT_EQ(result.exit_code, 0) << dir.value_or("(none)") << ": " << result.out;
      EXPECT_EQ(json::parse(result.out)["stdout"], expected.substr(3) + "\n") << dir.value_or("(none)");
      EXPECT_TRUE(fs::is_directory(expected.substr(3)));
    } else {
      EXPECT_EQ(outcome(result), expected) << dir.value_or("(none)");
      EXPECT_EQ(testing::disk_snapshot(at.home.home()), before) << "a refusal changed the disk: " << *dir;
    }
  }
}

TEST(RunShellCommand, NoHomeFolder) {
  Places at;
  for (const char* dir : {"~/Desktop", "/usr"}) {
    auto result = testing::run_invoke("run_shell_command", shell_args("pwd", "", dir).dump(), {{"HOME", std::nullopt}});
    EXPECT_EQ(result.out, "Invalid request: no home directory on this system") << dir;
  }
}

// ---------------------------------------------------------------------------
// Consent

struct ConsentCase {
  std::string command;
  std::string token;
  std::optional<std::string> dir;
  std::string expected;  // kRuns or the refusal
};
const std::string kRuns = "runs";

TEST(RunShellCommand, ConsentTokensByteForByte) {
  Places at;
  const std::vector<ConsentCase> cases = {
      // In the workspace: a command that needs consent carries itself, trimmed,
      // which is the rule of a user-area run too.
      {"git status", "git status", std::nullopt, kRuns},
      {"git status", "git status ", std::nullopt, consent(kVersionControl)},
      {"git status", "", std::nullopt, consent(kVersionControl)},
      {"git status", "GIT STATUS", std::nullopt, consent(kVersionControl)},
      {" git status\u3000", "git status", std::nullopt, kRuns},
      {" git status", " git status", std::nullopt, consent(kVersionControl)},
      {"\tgit status", "git status", "chat-abc", kRuns},
      {"git status", "git status", "chat-abc", kRuns},
      {"git status", "", "chat-abc", consent(kVersionControl)},
      {"ls", "", std::nullopt, kRuns},
      {"ls", "anything", "chat-abc", kRuns},
      // A workspace folder written as an absolute path must meet both rules, which
      // cannot both hold for a command that needs consent.
      {"git status", "git status\n{root}/chat", "{root}/chat", consent(kVersionControl)},
      {"git status", "git status", "{root}/chat", kMismatch},
      // In a user area: the trimmed command, a line feed, the trimmed folder.
      {"git status", "git status\n~/Desktop/site", "~/Desktop/site", kRuns},
      {"\u3000git status ", "git status\n~/Desktop/site", " ~/Desktop/site", kRuns},
      {"git status", "git status\r\n~/Desktop/site", "~/Desktop/site", kMismatch},
      {"git status", "git status\n~/Desktop/site\n", "~/Desktop/site", kMismatch},
      {"git status", "git status", "~/Desktop/site", kMismatch},
      {"ls", "", "~/Desktop", kMismatch},
  };
  for (const auto& c : cases) {
    std::optional<std::string> dir = c.dir ? std::optional(fill(*c.dir, at.values())) : std::nullopt;
    InvokeResult result = shell(c.command, fill(c.token, at.values()), dir);
    std::string label = "'" + c.command + "' token '" + c.token + "' in " + c.dir.value_or("(none)");
    if (c.expected == kRuns) {
      ASSERT_EQ(result.exit_code, 0) << label << ": " << result.out;
      EXPECT_EQ(json::parse(result.out)["timed_out"], false) << label;
    } else {
      EXPECT_EQ(outcome(result), c.expected) << label;
    }
  }
}

TEST(RunShellCommand, AssessorRefusalsComeFirst) {
  Places at;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sudo ls", "This command is blocked for safety: it asks for administrator privileges, which the agent never uses"},
      {"echo a && echo b", "This command is blocked for safety: it chains multiple commands with '&&'. Ask for one "
                           "command per step"},
      {" \u00a0", "Invalid request: the command is empty"},
  };
  for (const auto& [command, expected] : cases) {
    // A folder that would otherwise be made shows that nothing ran before the refusal.
    EXPECT_EQ(outcome(shell(command, command, "never-made")), expected) << command;
    EXPECT_FALSE(fs::exists(at.root / "never-made"));
  }
}

// ---------------------------------------------------------------------------
// Words, output, exit codes

TEST(SplitCommandWords, CutsAtUnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"node  build.js  --fast", {"node", "build.js", "--fast"}},
      {"git commit -m \"fix the bug\"", {"git", "commit", "-m", "\"fix", "the", "bug\""}},
      {"echo 'a b'", {"echo", "'a", "b'"}},
      {"echo a\\ b", {"echo", "a\\", "b"}},
      {"echo $HOME * >out", {"echo", "$HOME", "*", ">out"}},
      {" \t ls\u00a0-la\u3000dir\u2028x\u0085y ", {"ls", "-la", "dir", "x", "y"}},
      {"caf\u00e9 na\u00efve", {"caf\u00e9", "na\u00efve"}},
      {"", {}},
      {" \u3000 ", {}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(commands::split_command_words(line), words) << line;
}

TEST(RunShellCommand, PassesEachWordAsOneArgument) {
  Places at;
  const std::string command = "printf\u3000[%s]\u00a0node  build.js\t--fast \"a b\" $HOME *";
  json reply = reply_of(shell(command, command));
  EXPECT_EQ(reply.dump(),
            R"({"stdout":"[node][build.js][--fast][\"a][b\"][$HOME][*]","stderr":"","exit_code":0,)"
            R"("truncated":false,"timed_out":false})");
}

struct CaptureCase {
  std::string command;
  std::string stdout_text;
  std::string stderr_text;
  bool truncated;
};

TEST(RunShellCommand, OutputCapsAtTheByteBoundary) {
  Places at;
  const std::string cap(65536, 'a');
  write_bytes(at.chat / "exact.txt", cap);
  write_bytes(at.chat / "under.txt", cap.substr(1));
  write_bytes(at.chat / "over.txt", cap + "bcd");
  write_bytes(at.chat / "cut.txt", cap.substr(1) + "\u00e9");  // the cap falls inside "é"
  write_bytes(at.chat / "legacy.txt", "caf\xe9");
  write_bytes(at.chat / "err.sh", "head -c 70000 /dev/zero | tr '\\0' e >&2; printf out");
  const std::vector<CaptureCase> cases = {
      {"cat exact.txt", cap, "", true},
      {"cat under.txt", cap.substr(1), "", false},
      {"cat over.txt", cap, "", true},
      {"cat cut.txt", "", "", false},
      {"cat legacy.txt", "", "", false},
      {"head -c 100000 /dev/zero", std::string(65536, '\0'), "", true},
      {"sh err.sh", "out", std::string(65536, 'e'), true},
  };
  for (const auto& c : cases) {
    json reply = reply_of(shell(c.command, c.command, "chat-1"));
    EXPECT_EQ(reply["stdout"], c.stdout_text) << c.command;
    EXPECT_EQ(reply["stderr"], c.stderr_text) << c.command;
    EXPECT_EQ(reply["truncated"], c.truncated) << c.command;
    EXPECT_EQ(reply["exit_code"], 0) << c.command;
  }
}

TEST(RunShellCommand, ExitCodesAreAnswersAndStartFailuresAreErrors) {
  Places at;
  write_bytes(at.chat / "exit3.sh", "echo partial; exit 3");
  write_bytes(at.chat / "exit255.sh", "exit 255");
  write_bytes(at.chat / "killed.sh", "kill -9 $$");
  write_bytes(at.chat / "data.txt", "not a program");
  const std::vector<std::pair<std::string, int>> exits = {
      {"true", 0}, {"false", 1}, {"sh exit3.sh", 3}, {"sh exit255.sh", 255}, {"sh killed.sh", 128 + SIGKILL},
  };
  for (const auto& [command, code] : exits) {
    json reply = reply_of(shell(command, command, "chat-1"));
    EXPECT_EQ(reply["exit_code"], code) << command;
    EXPECT_EQ(reply["timed_out"], false) << command;
  }
  EXPECT_EQ(reply_of(shell("sh exit3.sh", "sh exit3.sh", "chat-1"))["stdout"], "partial\n");

  const std::vector<std::pair<std::string, std::string>> failures = {
      {"nope-xyz --flag", "Failed to start 'nope-xyz': No such file or directory"},
      {"./data.txt", "Failed to start './data.txt': Permission denied"},
  };
  for (const auto& [command, expected] : failures) EXPECT_EQ(outcome(shell(command, command, "chat-1")), expected);
}

// ---------------------------------------------------------------------------
// The reply rules over a launcher the test controls

class FakeLauncher final : public platform::ProcessLauncher {
 public:
  Result<platform::ProcessOutcome> answer = platform::ProcessOutcome{};
  bool throw_instead = false;
  platform::ProcessSpec spec;
  platform::CaptureLimits limits;

  Result<platform::ProcessOutcome> run(const platform::ProcessSpec& s, const platform::CaptureLimits& l) override {
    spec = s;
    limits = l;
    if (throw_instead) throw std::runtime_error("worker lost");
    return answer;
  }
  Result<std::unique_ptr<platform::ChildProcess>> spawn(const platform::ProcessSpec&) override {
    ADD_FAILURE() << "a shell command runs to its end; nothing is left running";
    return make_error("not expected");
  }
};

platform::ProcessOutcome finished(std::string out, std::string err, std::optional<int> code) {
  platform::ProcessOutcome outcome;
  outcome.out.bytes = std::move(out);
  outcome.err.bytes = std::move(err);
  outcome.exit_code = code;
  return outcome;
}

TEST(RunShellCommand, ReplyRules) {
  Places at;
  const std::string cap(65536, 'x');
  const std::string cut = cap.substr(1) + "\xc3";
  platform::ProcessOutcome read_failed = finished("abc", cap, 0);
  read_failed.out.read_failed = true;
  read_failed.err.read_failed = true;
  platform::ProcessOutcome timed_out = finished("early", "warn", std::nullopt);
  timed_out.timed_out = true;
  const std::string kTimeOut =
      R"({"stdout":"","stderr":"Command exceeded the 180s limit and was terminated.","exit_code":-1,)"
      R"("truncated":false,"timed_out":true})";

  const std::vector<std::pair<platform::ProcessOutcome, std::string>> cases = {
      {finished("ok\n", "warn\n", 0),
       R"({"stdout":"ok\n","stderr":"warn\n","exit_code":0,"truncated":false,"timed_out":false})"},
      {finished("", "", std::nullopt),  // waiting failed
       R"({"stdout":"","stderr":"","exit_code":-1,"truncated":false,"timed_out":false})"},
      {finished("", "", -1073741819),  // a status with the top bit set reads as negative
       R"({"stdout":"","stderr":"","exit_code":-1073741819,"truncated":false,"timed_out":false})"},
      {finished("", cap, 1),
       R"({"stdout":"","stderr":")" + cap + R"(","exit_code":1,"truncated":true,"timed_out":false})"},
      {finished(cut, cut, 0),  // emptied captures never count as truncated
       R"({"stdout":"","stderr":"","exit_code":0,"truncated":false,"timed_out":false})"},
      {read_failed, R"({"stdout":"","stderr":"","exit_code":0,"truncated":false,"timed_out":false})"},
      {timed_out, kTimeOut},
  };
  platform::FakeSandbox passing(true);
  for (const auto& [given, expected] : cases) {
    FakeLauncher launcher;
    launcher.answer = given;
    const platform::HostSeams seams = platform::fake::seams_of(platform::system_file_system(), launcher, passing);
    auto reply = commands::run_shell_command(seams, "ls", "", std::nullopt);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->dump(), expected);
  }
}

TEST(RunShellCommand, WhatTheLauncherIsAskedFor) {
  Places at;
  FakeLauncher launcher;
  platform::FakeSandbox passing(true);
  const platform::HostSeams seams = platform::fake::seams_of(platform::system_file_system(), launcher, passing);
  ASSERT_TRUE(commands::run_shell_command(seams, " node  build.js\u3000--fast", "", " chat-1 ").ok());
  EXPECT_EQ(launcher.spec.argv, (std::vector<std::string>{"node", "build.js", "--fast"}));
  EXPECT_EQ(launcher.spec.working_directory, at.root / "chat-1");
  EXPECT_TRUE(fs::is_directory(at.root / "chat-1"));
  EXPECT_EQ(launcher.limits.stream_cap, 65536u);
  EXPECT_EQ(launcher.limits.deadline, 180s);

  launcher.answer = make_error("Exec format error");
  EXPECT_EQ(commands::run_shell_command(seams, "ls -la", "", std::nullopt).error().message,
            "Failed to start 'ls': Exec format error");
  launcher.throw_instead = true;
  EXPECT_EQ(commands::run_shell_command(seams, "ls -la", "", std::nullopt).error().message,
            "Failed to start 'ls': background task failed");
}

// The real launcher with the deadline cut short: the product keeps its 180 s.
class ShortDeadline final : public platform::ProcessLauncher {
 public:
  Result<platform::ProcessOutcome> run(const platform::ProcessSpec& spec, const platform::CaptureLimits& limits) override {
    platform::CaptureLimits shorter = limits;
    shorter.deadline = 300ms;
    return platform::system_process_launcher().run(spec, shorter);
  }
  Result<std::unique_ptr<platform::ChildProcess>> spawn(const platform::ProcessSpec& spec) override {
    return platform::system_process_launcher().spawn(spec);
  }
};

TEST(RunShellCommand, TimeLimitReplyDropsEarlierOutput) {
  Places at;
  write_bytes(at.chat / "slow.sh", "echo early; echo warn >&2; sleep 30");
  ShortDeadline launcher;
  const platform::HostSeams seams =
      platform::fake::seams_of(platform::system_file_system(), launcher, platform::system_sandbox());
  auto reply = commands::run_shell_command(seams, "sh slow.sh", "sh slow.sh", "chat-1");
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->dump(),
            R"({"stdout":"","stderr":"Command exceeded the 180s limit and was terminated.","exit_code":-1,)"
            R"("truncated":false,"timed_out":true})");
}

// ---------------------------------------------------------------------------
// The POSIX launcher

platform::ProcessOutcome launch(std::vector<std::string> argv, std::chrono::milliseconds deadline,
                                const fs::path& dir = fs::temp_directory_path()) {
  auto ran = platform::system_process_launcher().run({std::move(argv), dir}, {65536, deadline});
  EXPECT_TRUE(ran.ok()) << ran.error().message;
  return ran.ok() ? *ran : platform::ProcessOutcome{};
}

platform::ProcessOutcome launch_sh(const std::string& script, std::chrono::milliseconds deadline) {
  return launch({"sh", "-c", script}, deadline);
}

// Whether `pid` has ended (gone, or a zombie waiting for a reaper that is not us).
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls until it has ended; the limit is only for a process that never does,
// so a busy machine that is slow to reap it does not fail the test.
bool ends_soon(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!has_ended(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return has_ended(pid);
}

TEST(PosixProcessLauncher, DeadlineKillsTheWholeGroup) {
  auto outcome = launch_sh("sleep 30 & echo $!; sleep 30", 300ms);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_FALSE(outcome.exit_code.has_value());
  pid_t descendant = std::stoi(outcome.out.bytes);
  EXPECT_TRUE(ends_soon(descendant)) << "the program's own child outlived the deadline";
}

TEST(PosixProcessLauncher, ReadsBothStreamsAtOnce) {
  // Sequential reading would stall: the program fills stderr before it writes stdout.
  auto outcome = launch_sh("head -c 200000 /dev/zero >&2; echo out", 20s);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out.bytes, "out\n");
  EXPECT_EQ(outcome.err.bytes.size(), 65536u);

  // Past the cap the rest is read and dropped, so the writer never blocks.
  outcome = launch_sh("head -c 1000000 /dev/zero; echo done >&2", 20s);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.out.bytes.size(), 65536u);
  EXPECT_EQ(outcome.err.bytes, "done\n");
}

TEST(PosixProcessLauncher, DescendantHoldingThePipeDoesNotHoldTheReply) {
  // The background job keeps both pipes open after the shell exits and writes
  // later; the reply comes at the shell's exit with everything the shell wrote
  // and nothing of the descendant's.
  auto outcome = launch_sh("(sleep 3; echo late; echo late >&2) & head -c 30000 /dev/zero | tr '\\0' x", 20s);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out.bytes, std::string(30000, 'x'));
  EXPECT_EQ(outcome.err.bytes, "");
}

TEST(PosixProcessLauncher, ADescendantThatOutlivesTheRunWritesOn) {
  // Left running with the pipes, a descendant prints on both streams for two
  // seconds after the reply; had the host's ends closed, its first write would
  // end it (SIGPIPE) before it leaves its file.
  TempHome home;
  const std::filesystem::path last = home.home() / "last";
  const std::string script = "(for i in $(seq 20); do echo $i; echo $i >&2; sleep 0.1; done; echo done > '" +
                             last.string() + "') & echo started";
  auto outcome = launch_sh(script, 20s);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out.bytes, "started\n");
  bool written = false;
  for (int i = 0; i < 600 && !written; ++i) {
    written = testing::read_bytes(last) == "done\n";
    if (!written) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(written) << "the descendant died writing to the run's pipes";
}

TEST(PosixProcessLauncher, ExitStatus) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 128 + SIGKILL}, {"kill -TERM $$", 128 + SIGTERM},
  };
  for (const auto& [script, code] : cases) EXPECT_EQ(launch_sh(script, 20s).exit_code, code) << script;
}

TEST(PosixProcessLauncher, WhatTheChildInherits) {
  // A descriptor the host forgot to mark close-on-exec, an ignored SIGPIPE and a
  // variable set in the host: only the variable may reach the program.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  ::setenv("ORVANE_PROBE", "probe value", 1);
  const fs::path dir = fs::temp_directory_path();

  EXPECT_EQ(launch({"readlink", "/proc/self/fd/0"}, 20s).out.bytes, "/dev/null\n");
  EXPECT_EQ(launch_sh("ls /proc/$$/fd", 20s).out.bytes, "0\n1\n2\n");
  // Signals 1 to 31 only: glibc keeps its two internal ones, 32 and 33, out of every signal set.
  auto ignored = launch({"grep", "SigIgn", "/proc/self/status"}, 20s).out.bytes;
  ASSERT_TRUE(ignored.starts_with("SigIgn:\t")) << ignored;
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7fffffffULL, 0u) << ignored;
  EXPECT_EQ(launch({"sh", "-c", "echo $ORVANE_PROBE"}, 20s).out.bytes, "probe value\n");
  EXPECT_EQ(launch({"pwd"}, 20s, dir).out.bytes, dir.string() + "\n");
  // Its own process group: the group id is its own process id.
  auto ids = launch_sh("echo $$ $(cut -d' ' -f5 /proc/$$/stat)", 20s).out.bytes;
  auto space = ids.find(' ');
  ASSERT_NE(space, std::string::npos) << ids;
  EXPECT_EQ(std::stoi(ids.substr(0, space)), std::stoi(ids.substr(space + 1)));
  EXPECT_NE(std::stoi(ids.substr(space + 1)), ::getpgrp());

  ::unsetenv("ORVANE_PROBE");
  ::signal(SIGPIPE, old_pipe);
  ::close(leaked);
}

TEST(PosixProcessLauncher, StartFailures) {
  auto& launcher = platform::system_process_launcher();
  const fs::path dir = fs::temp_directory_path();
  const std::vector<std::pair<platform::ProcessSpec, std::string>> cases = {
      {{{"nope-xyz"}, dir}, "No such file or directory"},
      {{{"pwd"}, dir / "no-such-folder-xyz"}, "No such file or directory"},
      {{{}, dir}, "no program to start"},
      {{{"echo", std::string("a\0b", 3)}, dir}, "arguments cannot contain null bytes"},
  };
  for (const auto& [spec, expected] : cases) {
    auto ran = launcher.run(spec, {65536, 20s});
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().message, expected);
  }
}

}  // namespace
}  // namespace orvane
