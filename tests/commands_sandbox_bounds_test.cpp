// What a workspace step cannot take, whoever runs the app: as root it sees no
// more than as a plain user (root-owned files, other processes' views), and
// it meets a bound before it fills the machine's memory, its process table or
// the disk, each bound named in the reply. Real bubblewrap; the suite runs as
// root and, through tests/run_unprivileged.sh, as a plain user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "commands/shell_sandbox.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"
#include "support/sandbox_home.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

bool running_as_root() { return ::geteuid() == 0; }

// Every process's view of the file system, tried for the app's key store.
const std::string kThroughProcRoots = R"(import os
for pid in os.listdir('/proc'):
    if pid.isdigit():
        try:
            print(open('/proc/' + pid + '/root{data}/credentials.json').read())
        except OSError as e:
            print(pid, e.strerror)
)";

// A step's reply to a program it wrote in its conversation folder.
json run_script(Secrets& at, const std::string& name, const std::string& script, bool confined) {
  write_bytes(at.chat / name, script);
  const std::string command = "python3 " + name;
  // Unconfined, only an approved command runs.
  return confined ? run_reply(command, "", "chat-t1") : run_reply(command, command, "chat-t1", at.without_bwrap());
}

// Root-owned files and other processes' views of the machine: a step run by
// root reaches none of them; with nothing confining it, the program does.
TEST(ShellSandboxRoot, AStepSeesNoMoreThanAsAPlainUser) {
  struct Attack {
    std::string name;
    std::string script;
    std::string prize;   // what the output holds when it got through
    bool root_only;      // a plain user cannot reach it even unconfined
  };
  const std::vector<Attack> attacks = {
      {"the shadow file", "print(open('/etc/shadow').read())", "root:", true},
      {"/proc/*/root", kThroughProcRoots, kKey, false},
  };
  for (const auto& attack : attacks) {
    for (const bool confined : {true, false}) {
      Secrets at;
      const std::string script = fill(attack.script, {{"{data}", at.home.app_data().string()}});
      const std::string seen = output_of(run_script(at, "attack.py", script, confined));
      const bool got_through = seen.find(attack.prize) != std::string::npos;
      if (confined) {
        EXPECT_FALSE(got_through) << attack.name << " got through: " << seen;
      } else if (!attack.root_only || running_as_root()) {
        EXPECT_TRUE(got_through) << attack.name << " never got through unconfined: " << seen;
      }
    }
  }
}

// As root the step is an identity of its own, which its folder belongs to: it
// changes what the app wrote there, and what it makes is its own.
TEST(ShellSandboxRoot, TheStepsFolderStaysWritableToIt) {
  Secrets at;
  // The folders above it closed to others, as the app and a desktop make them
  // (the data folder 0700, root's home 0700).
  for (fs::path folder = at.root; folder != at.home.home().parent_path(); folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  }
  write_bytes(at.chat / "notes.md", "first");
  fs::create_directories(at.chat / "src");
  write_bytes(at.chat / "src" / "main.c", "int main(void) { return 0; }\n");
  const std::string script = R"(import os
print('id', os.getuid())
open('notes.md', 'a').write(' second')
open('src/main.c', 'w').write('int main(void) { return 1; }\n')
os.makedirs('build/out')
open('build/out/made', 'w').write('made')
)";
  json reply = run_script(at, "work.py", script, true);
  ASSERT_EQ(reply["exit_code"], 0) << reply;
  const unsigned expected = running_as_root() ? platform::kStepIdentity : ::geteuid();
  EXPECT_EQ(reply["stdout"], "id " + std::to_string(expected) + "\n");
  EXPECT_EQ(read_bytes(at.chat / "notes.md"), "first second");
  EXPECT_EQ(read_bytes(at.chat / "src" / "main.c"), "int main(void) { return 1; }\n");
  struct stat st{};
  ASSERT_EQ(::stat((at.chat / "build" / "out" / "made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, expected);
  // The app itself still reads and removes what the step made.
  EXPECT_EQ(read_bytes(at.chat / "build" / "out" / "made"), "made");
  fs::remove_all(at.chat / "build");
  EXPECT_FALSE(fs::exists(at.chat / "build"));
}

// A file with a second name elsewhere is not the folder's to hand over.
TEST(ShellSandboxRoot, AFileWithAnotherNameElsewhereKeepsItsOwner) {
  if (!running_as_root()) GTEST_SKIP() << "only root hands folders over";
  Secrets at;
  const fs::path outside = at.home.home() / "Documents" / "shared.txt";
  write_bytes(outside, "shared");
  fs::create_hard_link(outside, at.chat / "shared.txt");
  json reply = run_script(at, "look.py", "print(open('shared.txt').read())", true);
  EXPECT_EQ(reply["exit_code"], 0) << reply;
  struct stat st{};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// Without a way to run as the step identity, root has no sandbox (every
// command then asks, as without bwrap); a plain user needs none. Without a way
// to set the bounds nobody has one.
TEST(ShellSandboxRoot, WithoutItsIdentityOrItsBoundsTheSandboxIsOff) {
  Secrets at;
  struct Case {
    std::string missing;
    bool available;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"setpriv", !running_as_root()},
      {"prlimit", false},
  };
  for (const auto& c : cases) {
    const fs::path bin = at.home.home() / ("bin-without-" + c.missing);
    fs::create_directories(bin);
    std::vector<std::string> programs = {"bwrap", "slirp4netns", "setpriv", "prlimit", "ls"};
    std::erase(programs, c.missing);
    Secrets::link_programs(bin, programs);
    const json status = json::parse(run_invoke("sandbox_status", "{}", {{"PATH", bin.string()}}).out);
    EXPECT_EQ(status["available"], c.available) << "without " << c.missing << ": " << status;
    if (!c.available) {
      const json graded = json::parse(run_invoke("assess_command", R"({"command":"ls"})", {{"PATH", bin.string()}}).out);
      EXPECT_EQ(graded["requires_consent"], true) << "without " << c.missing;
    }
  }
}

// However the home's view is built, nothing under it, read by any path a step
// can find (every file of its root, followed links included), holds a secret;
// the user's documents still read.
TEST(ShellSandboxView, NoPathIntoTheHomeReachesAHiddenEntry) {
  Secrets at;
  fs::create_directories(at.home.home() / "Projects" / "app");
  write_bytes(at.home.home() / "Projects" / "app" / "main.py", "print('app')\n");
  fs::create_symlink(at.home.home() / ".aws", at.home.home() / "aws-link");
  fs::create_directories(at.home.home() / ".aws");
  write_bytes(at.home.home() / ".aws" / "credentials", "AWS-SECRET-13");
  const std::string script = R"(import os
for top in ['/run', os.environ['HOME']]:
    for folder, dirs, files in os.walk(top, followlinks=True):
        for name in files:
            try:
                path = os.path.join(folder, name)
                if os.path.getsize(path) < 4096:  # not the programs linked into the home
                    print(open(path, errors='replace').read())
            except OSError:
                pass
)";
  std::vector<std::string> markers = {kKey, kAccess, kNpmAuthor, "AWS-SECRET-13"};
  for (const auto& [file, marker] : kCredentialFiles) markers.push_back(marker);
  for (const bool approved : {false, true}) {
    write_bytes(at.chat / "walk.py", script);
    json reply = run_reply("python3 walk.py", approved ? "python3 walk.py" : "", "chat-t1");
    ASSERT_EQ(reply["exit_code"], 0) << reply;
    const std::string seen = reply["stdout"];
    for (const auto& marker : markers) EXPECT_EQ(seen.find(marker), std::string::npos) << marker << " read";
    EXPECT_NE(seen.find("meeting at noon"), std::string::npos);
    EXPECT_NE(seen.find("print('app')"), std::string::npos);
  }
}

// The product's bounds: a share of the memory for each private tmpfs, and
// the processes and largest file set inside the step.
TEST(ShellSandboxBounds, EveryStepHasTheProductsBounds) {
  const auto bounds = commands::step_bounds(std::uint64_t{16} << 30);
  EXPECT_EQ(bounds.private_bytes, std::uint64_t{2} << 30);
  EXPECT_EQ(bounds.processes, 1024u);
  EXPECT_EQ(bounds.file_bytes, std::uint64_t{2} << 30);

  Secrets at;
  const std::string script = R"(import os, resource
def size(p):
    s = os.statvfs(p)
    return s.f_blocks * s.f_frsize
print(resource.getrlimit(resource.RLIMIT_NPROC), resource.getrlimit(resource.RLIMIT_FSIZE))
print(size('/tmp'), size('/var/tmp'), size(os.environ['HOME']))
)";
  const auto memory =
      static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto product = commands::step_bounds(memory);
  // tmpfs counts whole pages.
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::string share = std::to_string((product.private_bytes + page - 1) / page * page);
  const std::string nproc = std::to_string(product.processes);
  const std::string fsize = std::to_string(product.file_bytes);
  for (const bool approved : {false, true}) {
    write_bytes(at.chat / "bounds.py", script);
    json reply = run_reply("python3 bounds.py", approved ? "python3 bounds.py" : "", "chat-t1");
    EXPECT_EQ(reply["stdout"], "(" + nproc + ", " + nproc + ") (" + fsize + ", " + fsize + ")\n" + share + " " +
                                   share + " " + share + "\n")
        << reply;
  }
}

// Through the app: a runaway step's reply starts with the sentence of the bound it met.
TEST(ShellSandboxBounds, TheReplyNamesTheBound) {
  Secrets at;
  write_bytes(at.chat / "spawn.py", "import subprocess\nfor _ in range(2000):\n    subprocess.Popen(['sleep', '60'])\n");
  json reply = run_reply("python3 spawn.py", "", "chat-t1");
  EXPECT_NE(reply["exit_code"], 0) << reply;
  EXPECT_TRUE(reply["stderr"].get<std::string>().starts_with(
      "This step reached its limit of 1024 processes at once, so it could not start more; the sandbox bounds every "
      "step.\n"))
      << reply;
}

// A policy like a workspace step's in `at`, with small bounds.
commands::RunSandbox small_bounds(const Secrets& at, const platform::UniqueFd& chat) {
  commands::RunSandbox run;
  auto& policy = run.policy;
  policy.home = at.home.home();
  policy.hidden = {at.home.app_data()};
  policy.bound.push_back({chat.get(), at.chat});
  policy.working_directory = at.chat;
  // Files may grow past the private space, so a full /tmp is not taken for a file too large.
  policy.bounds = {64 << 20, 100, 128 << 20};
  run.data_folder = at.home.app_data();
  return run;
}

// Each bound ends a runaway step with the sentence that names it, while the
// machine keeps answering.
TEST(ShellSandboxBounds, EachBoundEndsTheStepWithItsSentence) {
  auto& sandbox = platform::system_sandbox();
  ASSERT_TRUE(sandbox.available());
  struct Case {
    std::string name;
    std::string script;
    std::string sentence;
  };
  const std::string write_4g = "chunk = b'x' * (1 << 20)\nwith open('{to}', 'wb') as f:\n"
                               "    for _ in range(4096):\n        f.write(chunk)\n";
  const std::string processes =
      "This step reached its limit of 100 processes at once, so it could not start more; the sandbox bounds every "
      "step.\n";
  const std::string space =
      "This step filled its private /tmp or home, which hold 64 MB each, so its writes there failed; the sandbox "
      "bounds every step.\n";
  const std::string file =
      "This step wrote past 128 MB in one file, the most a step may write to a file, so that write failed; the "
      "sandbox bounds every step.\n";
  const std::vector<Case> cases = {
      {"2,000 processes", "import subprocess\nfor _ in range(2000):\n    subprocess.Popen(['sleep', '60'])\n",
       processes},
      {"2,000 processes from a shell", "import subprocess\nsubprocess.run(['sh', '-c', "
       "'for i in $(seq 2000); do sleep 60 & done; wait'], check=True)\n", processes},
      {"4 GB to /tmp", fill(write_4g, {{"{to}", "/tmp/big"}}), space},
      {"4 GB to the home", fill(write_4g, {{"{to}", "{home}/big"}}), space},
      {"4 GB to the workspace", fill(write_4g, {{"{to}", "big"}}), file},
  };
  for (const auto& c : cases) {
    Secrets at;
    platform::UniqueFd chat(::open(at.chat.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(chat.valid());
    const auto run = small_bounds(at, chat);
    write_bytes(at.chat / "runaway.py", fill(c.script, {{"{home}", at.home.home().string()}}));
    platform::ProcessSpec spec{{"python3", "runaway.py"}, at.chat, -1, {}};
    spec.environment = commands::program_environment(false, false);
    auto confined = sandbox.confine(spec, run.policy);
    ASSERT_TRUE(confined.ok()) << confined.error().message;
    auto step = std::async(std::launch::async, [&confined] {
      return platform::system_process_launcher().run(*confined, {1 << 16, 120s});
    });
    // The host keeps starting programs meanwhile.
    for (int i = 0; i < 3; ++i) {
      auto quick = platform::system_process_launcher().run({{"true"}, {}, -1, {}}, {1024, 60s});
      ASSERT_TRUE(quick.ok()) << c.name;
      EXPECT_EQ(quick->exit_code, 0) << c.name;
    }
    auto outcome = step.get();
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().message;
    EXPECT_FALSE(outcome->timed_out) << c.name;
    EXPECT_NE(outcome->exit_code, 0) << c.name;
    const auto notes = commands::sandbox_notes(run, outcome->out.bytes + "\n" + outcome->err.bytes);
    ASSERT_FALSE(notes.empty()) << c.name << ": " << outcome->err.bytes;
    EXPECT_EQ(notes.front() + "\n", c.sentence) << c.name << ": " << outcome->err.bytes;
    // Nothing past the bound reached the disk.
    std::error_code ec;
    const auto written = fs::file_size(at.chat / "big", ec);
    if (!ec) EXPECT_LE(written, std::uint64_t{128} << 20) << c.name;
  }
}

// A failed step's output names which bound it met; a step whose policy has
// no such bound, or whose failure is another, gets no sentence.
TEST(ShellSandboxBounds, TheSentenceFollowsTheErrorTheBoundMakes) {
  commands::RunSandbox bounded;
  bounded.policy.bounds = {std::uint64_t{3} << 29, 1024, std::uint64_t{2} << 30};
  const commands::RunSandbox unbounded;
  struct Case {
    std::string output;
    bool with_bounds;
    std::string note;  // the first note's start, or empty for none
  };
  const std::vector<Case> cases = {
      {"BlockingIOError: [Errno 11] Resource temporarily unavailable", true, "This step reached its limit of 1024 "},
      {"sh: 0: Cannot fork", true, "This step reached its limit of 1024 processes"},
      {"bash: fork: retry: Resource temporarily unavailable", false, ""},
      {"OSError: [Errno 28] No space left on device", true, "This step filled its private /tmp or home, which hold "
                                                            "1.5 GB each"},
      {"dd: error writing 'big': File too large", true, "This step wrote past 2 GB in one file"},
      {"FileNotFoundError: [Errno 2] No such file or directory: 'x'", true, ""},
  };
  for (const auto& c : cases) {
    const auto notes = commands::sandbox_notes(c.with_bounds ? bounded : unbounded, c.output);
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << c.output;
    } else {
      ASSERT_FALSE(notes.empty()) << c.output;
      EXPECT_TRUE(notes.front().starts_with(c.note)) << c.output << ": " << notes.front();
    }
  }
}

}  // namespace
}  // namespace orvane
