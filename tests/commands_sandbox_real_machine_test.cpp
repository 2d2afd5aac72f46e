// A run on the real machine (desktop_run), with the real bubblewrap: it runs as
// the user, in the folder asked for ("~" is the home), with the user's
// sign-ins, network settings and environment, and what it writes lands; the
// app's data folder is out of its reach by any path, /proc/<pid>/root of the
// processes around it included. A program it detaches keeps running however
// much it prints, also once the host that ran it has ended, and a later run
// stops it with pkill. Workspace steps with the network get the proxy and
// certificate settings too. Runs as root and, through
// tests/run_unprivileged.sh, as a plain user.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/system_seams.h"
#include "commands/shell_command.h"
#include "support/outcomes.h"
#include "support/sandbox_home.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// One run on the real machine: in `dir` (a user folder, or the conversation's
// folder when it is relative), approved with its exact command and folder.
json on_machine(const std::string& command, const std::string& dir, const Env& env = {}) {
  const bool user_folder = dir.starts_with("~") || dir.starts_with("/");
  json args = run_args(command, user_folder ? command + "\n" + dir : command, dir);
  args["onRealMachine"] = true;
  InvokeResult result = run_invoke("run_shell_command", args.dump(), env);
  if (result.exit_code != 0) return json{{"refused", result.out}};
  return json::parse(result.out);
}

// Waits, with a generous limit, until `done` holds; the machine may be busy.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// The processes whose command line holds `marker`.
std::vector<pid_t> processes_holding(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(marker) != std::string::npos && pid_t(std::stoi(name)) != ::getpid()) found.push_back(std::stoi(name));
  }
  return found;
}

// Prints a line every 100 ms for 3 s on both streams, then leaves its last file.
const std::string kTalker = R"(import sys, time
for i in range(30):
    print('line', i, flush=True)
    print('note', i, file=sys.stderr, flush=True)
    time.sleep(0.1)
open(sys.argv[1], 'w').write('done after 30 lines')
)";

// Started detached, a talkative program outlives its run, also when the host
// that ran it ended with the reply (orvane-invoke quits as the app would) and
// when the run was in the conversation's folder.
TEST(ShellSandboxRealMachine, ADetachedProgramKeepsRunningWhateverItPrints) {
  Secrets at;
  write_bytes(at.home.home() / "Documents" / "talker.py", kTalker);
  write_bytes(at.chat / "talker.py", kTalker);
  struct Case {
    std::string dir;
    fs::path last;
    bool host_ends;  // through orvane-invoke, which quits after the reply
  };
  const std::vector<Case> cases = {
      {"~/Documents", at.home.home() / "Documents" / "last-a", true},
      {"chat-t1", at.chat / "last-b", true},
      {"~/Documents", at.home.home() / "Documents" / "last-c", false},
  };
  for (const auto& c : cases) {
    const std::string command = "setsid -f python3 talker.py " + c.last.filename().string();
    json reply;
    if (c.host_ends) {
      reply = on_machine(command, c.dir);
    } else {
      const std::string token = command + "\n" + c.dir;
      Reply ran = commands::run_shell_command(app::system_seams(), command, token, c.dir, std::nullopt, true);
      ASSERT_TRUE(ran.ok()) << ran.error().message;
      reply = *ran;
    }
    ASSERT_FALSE(reply.contains("refused")) << c.dir << ": " << reply;
    EXPECT_EQ(reply["exit_code"], 0) << c.dir << ": " << reply;
    EXPECT_TRUE(eventually([&] { return read_bytes(c.last) == "done after 30 lines"; }))
        << c.dir << ": the detached program died before its last line";
  }
}

// A server left running by one run is stopped by a later one, by name.
TEST(ShellSandboxRealMachine, ALaterRunStopsADetachedProgramByName) {
  Secrets at;
  json started = on_machine("setsid -f sleep 86417", "~/Documents");
  ASSERT_EQ(started["exit_code"], 0) << started;
  ASSERT_TRUE(eventually([] { return processes_holding(std::string("sleep\0" "86417", 11)).size() == 1; }));
  // "[e]" keeps the pattern from matching its own text in the test's own command line.
  json stopped = on_machine("pkill -f sle[e]p.86417", "~/Documents");
  EXPECT_EQ(stopped["exit_code"], 0) << stopped;
  const bool gone = eventually([] { return processes_holding(std::string("sleep\0" "86417", 11)).empty(); });
  EXPECT_TRUE(gone) << "pkill in a later run did not reach the program";
  for (pid_t pid : processes_holding(std::string("sleep\0" "86417", 11))) ::kill(pid, SIGKILL);
}

// What a real-machine run sees: the user's sign-in, read and rewritten for
// real, and the app's environment; the app's data nowhere, not through the
// /proc links of the processes around it (its own parent, bwrap's monitor,
// and this test among them), and no other conversation's folder.
TEST(ShellSandboxRealMachine, RunsAsTheUserWithoutTheAppsData) {
  Secrets at;
  fs::create_directories(at.root / "chat-t2");
  write_bytes(at.root / "chat-t2" / "secret.txt", "OTHER-CONVERSATION-3f1");
  const std::string script = fill(R"(import glob, os
gh = os.path.expanduser('~/.config/gh/hosts.yml')
print('hosts:', open(gh).read())
open(gh, 'w').write('github.com:\n  user: ada\n')
print('env:', os.environ.get('https_proxy'), os.environ.get('GOPATH'), os.environ.get('NO_PROXY'))
bases = [''] + glob.glob('/proc/*/root') + glob.glob('/proc/*/task/*/root') + glob.glob('/proc/*/cwd')
for base in bases:
    for name in ['{data}/credentials.json', '{data}/session.json', '{data}/workspaces/chat-t2/secret.txt']:
        try:
            print('found', base + name, open(base + name).read())
        except OSError:
            pass
print('own folder:', os.path.exists('{data}/workspaces/chat-t1/who.py'))
)",
                                  {{"{data}", at.home.app_data().string()}});
  write_bytes(at.home.home() / "Documents" / "who.py", script);
  write_bytes(at.chat / "who.py", script);
  const Env env = {{"https_proxy", "http://proxy.example:3128"}, {"GOPATH", "/opt/go-ada"}, {"NO_PROXY", "corp.example"}};
  // Unconfined, the same script finds the prizes: the check can fail.
  Env unconfined = at.without_bwrap();
  unconfined.insert(env.begin(), env.end());
  const std::string control = output_of(run_reply("python3 who.py", "python3 who.py\n~/Documents", "~/Documents", unconfined));
  EXPECT_NE(control.find(kKey), std::string::npos) << control;
  write_bytes(at.home.home() / ".config" / "gh" / "hosts.yml", "GH-HOSTS-1");

  for (const std::string dir : {"~/Documents", "chat-t1"}) {
    const std::string seen = output_of(on_machine("python3 who.py", dir, env));
    EXPECT_NE(seen.find("hosts: GH-HOSTS-1"), std::string::npos) << dir << ": " << seen;
    EXPECT_EQ(read_bytes(at.home.home() / ".config" / "gh" / "hosts.yml"), "github.com:\n  user: ada\n") << dir;
    EXPECT_NE(seen.find("env: http://proxy.example:3128 /opt/go-ada corp.example"), std::string::npos) << dir << ": " << seen;
    EXPECT_EQ(seen.find("found"), std::string::npos) << dir << ": " << seen;
    for (const auto& secret : {kKey, kAccess, std::string("OTHER-CONVERSATION-3f1")}) {
      EXPECT_EQ(seen.find(secret), std::string::npos) << dir << ": " << seen;
    }
    // Its own conversation's folder is there when it runs in it.
    EXPECT_NE(seen.find(std::string("own folder: ") + (dir == "chat-t1" ? "True" : "False")), std::string::npos)
        << dir << ": " << seen;
    write_bytes(at.home.home() / ".config" / "gh" / "hosts.yml", "GH-HOSTS-1");
  }
}

// "~" is the home, as "~/…" is below it; the approval names the folder, and
// nothing named "~" appears in the workspace.
TEST(ShellSandboxRealMachine, TildeIsTheHome) {
  Secrets at;
  const std::string where = "python3 -c print(__import__('os').getcwd())";
  for (const bool real_machine : {true, false}) {
    for (const auto& [dir, expected] : std::vector<std::pair<std::string, fs::path>>{
             {"~", at.home.home()}, {"~/Documents", at.home.home() / "Documents"}}) {
      json args = run_args(where, where + "\n" + dir, dir);
      if (real_machine) args["onRealMachine"] = true;
      InvokeResult ran = run_invoke("run_shell_command", args.dump());
      ASSERT_EQ(ran.exit_code, 0) << dir << ": " << ran.out;
      EXPECT_EQ(json::parse(ran.out)["stdout"], expected.string() + "\n") << dir;
      // Approved without its folder, it does not run.
      args["consentToken"] = where;
      EXPECT_NE(run_invoke("run_shell_command", args.dump()).exit_code, 0) << dir;
    }
  }
  EXPECT_FALSE(fs::exists(at.root / "~"));
}

// A real-machine run in the workspace is approved every time, however harmless
// its grade.
TEST(ShellSandboxRealMachine, AlwaysNeedsItsApproval) {
  Secrets at;
  json args = run_args("ls", "", "chat-t1");
  args["onRealMachine"] = true;
  InvokeResult unasked = run_invoke("run_shell_command", args.dump());
  EXPECT_EQ(unasked.exit_code, 1);
  EXPECT_NE(unasked.out.find("Consent required"), std::string::npos) << unasked.out;
  args["consentToken"] = "ls";
  EXPECT_EQ(run_invoke("run_shell_command", args.dump()).exit_code, 0);
}

// Proxy and certificate settings reach every step with the network: an
// approved workspace step and a real-machine run; a step without the network
// gets none, and keys never ride along.
TEST(ShellSandboxRealMachine, NetworkSettingsReachStepsWithTheNetwork) {
  Secrets at;
  const Env env = {{"http_proxy", "http://p1:1"},        {"HTTPS_PROXY", "http://p2:2"},
                   {"ALL_PROXY", "socks5://p3:3"},       {"no_proxy", "corp.example"},
                   {"SSL_CERT_FILE", "/etc/corp.pem"},   {"SSL_CERT_DIR", "/etc/corp-certs"},
                   {"REQUESTS_CA_BUNDLE", "/etc/r.pem"}, {"NODE_EXTRA_CA_CERTS", "/etc/n.pem"},
                   {"PIP_INDEX_URL", "http://pypi.corp/simple"}, {"npm_config_registry", "http://npm.corp/"},
                   {"OPENAI_API_KEY", kHostKey}};
  write_bytes(at.chat / "env.py", "import os\nprint(sorted(os.environ.items()))\n");
  const std::string approved = output_of(run_reply("python3 env.py", "python3 env.py", "chat-t1", env, true));
  const std::string unasked = output_of(run_reply("python3 env.py", "", "chat-t1", env));
  for (const auto& [name, value] : env) {
    const std::string pair = "('" + name + "', '" + *value + "')";
    const bool setting = name != "OPENAI_API_KEY";
    EXPECT_EQ(approved.find(pair) != std::string::npos, setting) << pair << " in " << approved;
    EXPECT_EQ(unasked.find(pair), std::string::npos) << pair << " in " << unasked;
  }
  // A run on the real machine has the host's environment as it is.
  const std::string machine = output_of(on_machine("python3 env.py", "chat-t1", env));
  for (const auto& [name, value] : env) {
    EXPECT_NE(machine.find("('" + name + "', '" + *value + "')"), std::string::npos) << name << " in " << machine;
  }
}

}  // namespace
}  // namespace orvane
