// What programs the agent runs can still do in the sandbox, and what they are
// told when it kept something from them: ordinary work (scripts, a virtual
// environment, a C compiler, git on a local repository, npm init, reading the
// user's documents, writing them from an approved run in their folder), what
// a workspace step sees of the home and the session, the sentence a step
// without network fails with, the line naming a hidden place, the refusal
// once the app's data folder moved, and the fallback when bwrap or its network
// helper is missing. Runs as root and, through tests/run_unprivileged.sh, as
// a plain user.
#include <gtest/gtest.h>

#include <future>

#include "app/system_seams.h"
#include "commands/shell_command.h"
#include "commands/shell_sandbox.h"
#include "safety/command_risk.h"
#include "support/sandbox_home.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// One workspace step: allowed when `approved` (its token, and the network
// asked for), else with no token.
json step(const std::string& command, bool approved, const Env& env = {}) {
  return run_reply(command, approved ? command : "", "chat-t1", env, approved);
}

json in_folder(const std::string& command, const std::string& dir) {
  return run_reply(command, command + "\n" + dir, dir);
}

TEST(ShellSandboxUse, OrdinaryWorkStillWorks) {
  Secrets at;
  write_bytes(at.chat / "hello.c", "#include <stdio.h>\nint main(void) { puts(\"hello from c\"); return 0; }\n");
  struct Case {
    std::string command;
    bool approved;
    std::string expected;  // what stdout holds
  };
  const std::vector<Case> cases = {
      {"cat " + (at.home.home() / "Documents" / "notes.txt").string(), false, "meeting at noon"},
      {"python3 -c print(6*7)", false, "42\n"},
      {"node -e console.log(6*7)", false, "42\n"},
      {"python3 -c print(open('made.txt','w').write('made'))", false, "4\n"},
      {"python3 -c print(__import__('os').getcwd())", false, at.chat.string() + "\n"},
      {"python3 -m venv venv", false, ""},
      {"venv/bin/python -c print(__import__('sys').prefix)", true, (at.chat / "venv").string() + "\n"},
      {"cc hello.c -o hello", true, ""},
      {"./hello", true, "hello from c\n"},
      {"git init -q", true, ""},
      {"git -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m first", true, ""},
      {"git log --format=%s", true, "first\n"},
      {"npm init -y", true, "\"name\": \"chat-t1\""},
  };
  for (const auto& c : cases) {
    json reply = step(c.command, c.approved);
    ASSERT_FALSE(reply.contains("refused")) << c.command << ": " << reply;
    EXPECT_EQ(reply["exit_code"], 0) << c.command << ": " << reply;
    EXPECT_NE(reply["stdout"].get<std::string>().find(c.expected), std::string::npos) << c.command << ": " << reply;
  }
  EXPECT_EQ(read_bytes(at.chat / "made.txt"), "made");
  EXPECT_TRUE(fs::exists(at.chat / "package.json"));
}

// The user's documents are read-only to a workspace step; an approved run in
// their folder writes them.
TEST(ShellSandboxUse, DocumentsAreWrittenOnlyByAnApprovedRunInTheirFolder) {
  Secrets at;
  const fs::path notes = at.home.home() / "Documents" / "notes.txt";
  const std::string write = "python3 -c open('" + notes.string() + "','w').write('rewritten')";
  json unasked = step(write, false);
  json approved = step(write, true);
  EXPECT_NE(approved["stderr"].get<std::string>().find("Read-only file system"), std::string::npos) << approved;
  EXPECT_NE(unasked["exit_code"], 0);
  EXPECT_EQ(read_bytes(notes), "meeting at noon");
  json there = in_folder(write, "~/Documents");
  EXPECT_EQ(there["exit_code"], 0) << there;
  EXPECT_EQ(read_bytes(notes), "rewritten");
}

// A workspace step sees the home's ordinary folders and nothing of the session.
TEST(ShellSandboxUse, WhatAWorkspaceStepSees) {
  Secrets at;
  fs::create_directories(at.home.home() / ".local" / "bin");
  write_bytes(at.home.home() / ".local" / "bin" / "mytool", "#!/bin/sh\necho tool ran\n");
  // As installed tools are: a step run by root is an identity of its own, which a file only root may run stays closed to.
  fs::permissions(at.home.home() / ".local" / "bin" / "mytool",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
  fs::create_symlink(at.home.home() / ".ssh", at.home.home() / "keys");
  write_bytes(at.chat / "look.py", R"(import os, sys
home = os.environ['HOME']
print('home:', sorted(os.listdir(home)))
print('keys link:', os.readlink(home + '/keys'), os.path.exists(home + '/keys/id_rsa'))
print('tmp:', sorted(os.listdir('/tmp')))
print('run:', os.path.exists('/run/user'))
)");
  for (bool approved : {false, true}) {
    const std::string seen = output_of(step("python3 look.py", approved));
    // Documents and the link, but no dot-entry, nor the app's data but for the
    // path down to this conversation's folder.
    EXPECT_NE(seen.find("home: ['.local', 'Documents', 'keys', 'no-bwrap-bin']"), std::string::npos) << seen;
    EXPECT_NE(seen.find("keys link: " + (at.home.home() / ".ssh").string() + " False"), std::string::npos) << seen;
    // Only the way down to the home (kept in /tmp by these tests): none of the desktop's sockets.
    EXPECT_NE(seen.find("tmp: ['" + at.home.home().filename().string() + "']"), std::string::npos) << seen;
    EXPECT_NE(seen.find("run: False"), std::string::npos) << seen;
    // A tool installed in the home runs, and stays as it was.
    EXPECT_EQ(output_of(step((at.home.home() / ".local" / "bin" / "mytool").string(), true)), "tool ran\n");
  }
}

// A step that needed the network and was not allowed says so; an allowed
// one reaches out (here, to nothing) and gets no such sentence, nor does a
// step that failed for another reason or one that succeeded. A step gets the
// network only when it asks for it and its token names the command: its token
// alone (every step carries one) or the ask alone (a changed command) is not enough.
TEST(ShellSandboxUse, AStepWithoutNetworkSaysSo) {
  Secrets at;
  const std::string lookup = "python3 -c __import__('socket').getaddrinfo('pypi.org',443)";
  const std::string connect = "python3 -c __import__('socket').create_connection(('192.0.2.77',443),timeout=2)";
  const std::string note = std::string(commands::kNoNetworkNote) + "\n";
  struct Case {
    std::string command;
    bool approved;
    bool noted;
    std::optional<std::string> token = std::nullopt;  // in place of the allowed step's own
    bool network = false;                              // asked for without `approved`
  };
  const std::vector<Case> cases = {
      {lookup, false, true},
      {connect, false, true},
      {"python3 -c print('Network is unreachable')", false, false},
      {"python3 -c open('missing.txt')", false, false},
      {"python3 -c __import__('socket').create_connection(('127.0.0.1',9),timeout=2)", false, false},
      {connect, true, false},
      {connect, false, true, connect},
      {connect, false, true, "", true},
      {connect, false, true, "python3 other.py", true},
  };
  for (const auto& c : cases) {
    json reply = c.token ? run_reply(c.command, *c.token, "chat-t1", {}, c.network) : step(c.command, c.approved);
    const std::string err = reply.value("stderr", output_of(reply));
    EXPECT_EQ(err.starts_with(note), c.noted) << c.command << ": " << err;
    EXPECT_EQ(err.find(commands::kNoNetworkNote, 1) != std::string::npos, false) << "noted twice: " << err;
  }
}

// A hidden place reads as missing; the failed step's reply says the sandbox
// hides it and how to allow it, and that the app's own data is never shown,
// but only for a place the program failed to reach, never one it only quoted.
TEST(ShellSandboxUse, AFailedStepLearnsWhatTheSandboxHides) {
  Secrets at;
  const std::string home = at.home.home().string();
  const std::string hidden =
      "The sandbox hides {} from this step, so it reads as missing or empty; only a run on your own machine "
      "(desktop_run), which you approve, can use it.\n";
  const std::string app_data = "The sandbox hides ~/.local/share/OrvaneBot, the app's own data, from every program the agent runs.\n";
  struct Case {
    std::string command;
    std::string dir;  // "chat-t1" (approved workspace step) or a user folder
    std::string note;
  };
  const std::vector<Case> cases = {
      {"cat " + home + "/.ssh/id_rsa", "chat-t1", fill(hidden, {{"{}", "~/.ssh/id_rsa"}})},
      {"python3 -c open('" + home + "/.config/gh/hosts.yml')", "chat-t1", fill(hidden, {{"{}", "~/.config/gh/hosts.yml"}})},
      {"cat ../../credentials.json", "chat-t1", app_data},
      {"cat nothing-here.txt", "chat-t1", ""},
      {"cat " + home + "/Documents/nothing-here.txt", "chat-t1", ""},
      // Quoted, not reached: git names the folder it stopped at, a script prints paths and fails for another cause.
      {"git status", "chat-t1", ""},
      {"python3 quote.py", "chat-t1", ""},
      {"cat " + home + "/.local/share/OrvaneBot/session.json", "~/Documents", app_data},
      {"python3 quote.py", "~/Documents", ""},
  };
  const std::string quote = "print('kept in " + home + "/.ssh/id_rsa and " + home +
                            "/.local/share/OrvaneBot/session.json')\nraise SystemExit('bad input: " + home +
                            "/.local/share/OrvaneBot')\n";
  write_bytes(at.chat / "quote.py", quote);
  write_bytes(at.home.home() / "Documents" / "quote.py", quote);
  for (const auto& c : cases) {
    json reply = c.dir == "chat-t1" ? step(c.command, true) : in_folder(c.command, c.dir);
    ASSERT_FALSE(reply.contains("refused")) << c.command << ": " << reply;
    EXPECT_NE(reply["exit_code"], 0) << c.command;
    const std::string err = reply["stderr"];
    if (c.note.empty()) {
      EXPECT_EQ(err.find("The sandbox hides"), std::string::npos) << c.command << ": " << err;
    } else {
      EXPECT_TRUE(err.starts_with(c.note)) << c.command << ": " << err;
    }
  }
  // A run on the real machine reads the user's credentials, named or not; the app's data never.
  EXPECT_EQ(output_of(in_folder("cat " + home + "/.ssh/id_rsa", "~/Documents")), kSshKey);
  EXPECT_EQ(output_of(in_folder("cat " + home + "/.git-credentials", "~/")), "GIT-CREDENTIALS-2");
  EXPECT_EQ(output_of(in_folder("python3 -c print(open('.git-credentials').read())", "~/")), "GIT-CREDENTIALS-2\n");
}

// Steps that start together each get their sandbox and network: none falls
// back to running unconfined, none fails to start.
TEST(ShellSandboxUse, StepsStartedTogetherAllStart) {
  Secrets at;
  std::vector<std::future<InvokeResult>> probes;
  for (int i = 0; i < 16; ++i) probes.push_back(std::async(std::launch::async, [] { return run_invoke("sandbox_status", "{}"); }));
  for (auto& probe : probes) EXPECT_EQ(json::parse(probe.get().out)["available"], true);
  std::vector<std::future<Reply>> steps;
  for (int i = 0; i < 12; ++i) {
    steps.push_back(std::async(std::launch::async, [] {
      const std::string command = "python3 -c print(6*7)";
      return commands::run_shell_command(app::system_seams(), command, command, "chat-t1", std::nullopt, true);
    }));
  }
  for (auto& step : steps) {
    Reply reply = step.get();
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ((*reply)["stdout"], "42\n") << *reply;
  }
}

// Once the data folder moved, programs stop starting: the view would no longer hide it.
TEST(ShellSandboxUse, RefusesOnceTheDataFolderMoved) {
  Secrets at;
  // In this process, as in the app: the first run sees the folder as it is.
  Reply first = commands::run_shell_command(app::system_seams(), "ls", "", "chat-t1");
  ASSERT_TRUE(first.ok()) << first.error().message;
  fs::rename(at.home.data_home(), at.home.home() / ".local" / "moved");
  fs::create_directories(at.home.app_data() / "workspaces" / "chat-t1");
  Reply later = commands::run_shell_command(app::system_seams(), "ls", "", "chat-t1");
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message,
            "The app's data folder was moved or replaced while the app was running, so the sandbox can no longer hide "
            "it; restart the app to run programs again.");
}

// Without bwrap, or with bwrap but no network helper, programs run unconfined
// and every command needs the user's consent; Settings says so.
TEST(ShellSandboxUse, WithoutBwrapOrItsNetworkHelperEveryCommandNeedsConsent) {
  Secrets at;
  const fs::path no_helper = at.home.home() / "no-helper-bin";
  fs::create_directories(no_helper);
  Secrets::link_programs(no_helper, {"bwrap", "ls", "cat", "python3"});
  const std::vector<Env> missing = {at.without_bwrap(), {{"PATH", no_helper.string()}}};
  EXPECT_EQ(json::parse(run_invoke("sandbox_status", "{}").out),
            json({{"available", true}, {"detail", commands::kSandboxOnText}}));
  EXPECT_EQ(json::parse(run_invoke("assess_command", R"({"command":"ls"})").out)["requires_consent"], false);
  const std::string refusal =
      std::string("Consent required: this command was not approved by the user. Reason: ") + safety::kNoSandboxReason;
  for (const auto& env : missing) {
    EXPECT_EQ(json::parse(run_invoke("sandbox_status", "{}", env).out),
              json({{"available", false}, {"detail", commands::kSandboxOffText}}));
    json graded = json::parse(run_invoke("assess_command", R"({"command":"ls"})", env).out);
    EXPECT_EQ(graded, json({{"risk", "critical"},
                            {"requires_consent", true},
                            {"reason", safety::kNoSandboxReason},
                            {"read_only", true}}));
    for (const auto& dir : {std::optional<std::string>(), std::optional<std::string>("chat-t1")}) {
      EXPECT_EQ(run_invoke("run_shell_command", run_args("ls", "", dir).dump(), env).out, refusal);
    }
    // Approved by its exact text, it runs (unconfined, as the user was told).
    const std::string notes = "cat " + (at.home.home() / "Documents" / "notes.txt").string();
    EXPECT_EQ(output_of(run_reply(notes, notes, "chat-t1", env)), "meeting at noon");
  }
}

}  // namespace
}  // namespace orvane
