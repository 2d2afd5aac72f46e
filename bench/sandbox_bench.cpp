// run_shell_command in the sandbox, through the router, against its floors:
// - an unapproved workspace step (`pwd`, graded low) against bwrap started
//   directly with the same mounts and namespaces, waited for;
// - an approved step with the internet against the network helper alone
//   (bwrap with the same mounts and slirp4netns attached, by hand);
// - how the start grows with the home: 10, 300 and 1,000 ordinary entries
//   (goal: 1,000 within 1.5x of 10), and 100 and 1,000 hidden (dot) ones.
// Run it as a plain user, as users run the app (as root the step is an
// identity of its own, which root's closed home does not let through, so
// there each entry is bound on its own).
// A bare posix_spawnp of `pwd` beside the first pair shows the sandbox's own
// cost. Arms interleave; everything runs in throw-away homes.
#include <fcntl.h>
#include <linux/nsfs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "compare_arms.h"
#include "platform/sandbox.h"
#include "router/router.h"
#include "temp_home.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;

constexpr int kRounds = 200;
constexpr int kScalingRounds = 60;

// What the Workspace view binds of the system.
constexpr const char* kSystemFolders[] = {"/usr", "/etc",  "/opt",  "/bin", "/sbin", "/lib",
                                          "/lib32", "/lib64", "/libx32", "/sys", "/snap", "/nix"};

// A home of its own (HOME and XDG_DATA_HOME are switched to it before each use).
struct Home {
  fs::path home;
  fs::path data;
  fs::path chat;

  Home(const std::string& name, int hidden, int ordinary) {
    std::string pattern = (fs::temp_directory_path() / ("orvane-bench-" + name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home = pattern;
    data = home / ".local" / "share";
    chat = data / "OrvaneBot" / "workspaces" / "chat-b";
    fs::create_directories(chat);
    fs::create_directories(home / "Documents");
    for (int i = 0; i < hidden; ++i) fs::create_directories(home / (".hidden-" + std::to_string(i)));
    for (int i = 0; i < ordinary; ++i) fs::create_directories(home / ("folder-" + std::to_string(i)));
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  void use() const {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  }
};

// The mounts, bounds and start the product asks for a workspace step in
// `home` as a plain user, given by path.
std::vector<std::string> direct_bwrap(const Home& at) {
  std::vector<std::string> argv = {"bwrap",         "--die-with-parent", "--new-session",  "--cap-drop", "ALL",
                                   "--unshare-pid", "--unshare-net",     "--unshare-ipc"};
  const std::string size = std::to_string(256 << 20);
  for (const char* folder : kSystemFolders) {
    struct stat st{};
    if (::lstat(folder, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      argv.insert(argv.end(), {"--symlink", fs::read_symlink(folder).string(), folder});
    } else if (S_ISDIR(st.st_mode)) {
      argv.insert(argv.end(), {"--ro-bind", folder, folder});
    }
  }
  argv.insert(argv.end(), {"--dev", "/dev", "--proc", "/proc", "--size", size, "--tmpfs", "/tmp", "--size", size,
                           "--tmpfs", "/var/tmp", "--perms", "0700", "--size", size, "--tmpfs", at.home.string()});
  // The home once, read-only, its dot entries covered; the ordinary ones links into it.
  const std::string view = "/run/orvane/home";
  argv.insert(argv.end(), {"--ro-bind", at.home.string(), view});
  for (const auto& entry : fs::directory_iterator(at.home)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) {
      argv.insert(argv.end(), {"--size", "4096", "--tmpfs", view + "/" + name});
    } else {
      argv.insert(argv.end(), {"--symlink", view + "/" + name, entry.path().string()});
    }
  }
  argv.insert(argv.end(), {"--bind", at.chat.string(), at.chat.string(), "--chdir", at.chat.string(), "--", "/bin/sh",
                           "-c", "trap '' XFSZ; exec \"$@\"", "sh", "prlimit", "--nproc=1024", "--fsize=2147483648",
                           "--", "pwd"});
  return argv;
}

// Starts `argv` with `fds` as 3, 4, ... (standard streams to the null device); its pid.
pid_t start_with(const std::vector<std::string>& argv, const std::vector<int>& fds) {
  std::vector<std::string> copy = argv;
  std::vector<char*> words;
  for (auto& word : copy) words.push_back(word.data());
  words.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  std::vector<int> copies;
  for (int fd : fds) copies.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 100));
  for (size_t i = 0; i < copies.size(); ++i) {
    ::posix_spawn_file_actions_adddup2(&actions, copies[i], 3 + static_cast<int>(i));
  }
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  for (int fd : copies) ::close(fd);
  if (rc != 0) throw std::runtime_error("spawn failed");
  return pid;
}

// The floor of an approved step: bwrap with the same mounts and slirp4netns
// attached to its network exactly as the product does it, by hand.
void bwrap_with_helper(std::vector<std::string> argv) {
  int info[2];
  int block[2];
  int ready[2];
  int quit[2];
  if (::pipe2(info, O_CLOEXEC) != 0 || ::pipe2(block, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0 ||
      ::pipe2(quit, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const auto at = std::find(argv.begin(), argv.end(), "--");
  argv.insert(at, {"--info-fd", "3", "--block-fd", "4"});
  const pid_t sandbox = start_with(argv, {info[1], block[0]});
  ::close(info[1]);
  ::close(block[0]);
  std::string report;
  char buffer[512];
  while (report.find("\"child-pid\"") == std::string::npos || report.find(',') == std::string::npos) {
    const ssize_t n = ::read(info[0], buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("bwrap did not report");
    report.append(buffer, static_cast<size_t>(n));
  }
  const int child = std::atoi(report.c_str() + report.find_first_of("0123456789", report.find("child-pid")));
  // As the product does: the helper attaches once bwrap has the loopback up,
  // else bwrap fails to set it up and goes away.
  for (;;) {
    std::ifstream routes("/proc/" + std::to_string(child) + "/net/fib_trie");
    if (!routes) throw std::runtime_error("bwrap went away");
    const std::string text((std::istreambuf_iterator<char>(routes)), std::istreambuf_iterator<char>());
    if (text.find("127.0.0.1") != std::string::npos) break;
    ::usleep(1000);
  }
  const int net = ::open(("/proc/" + std::to_string(child) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  const int owner = ::ioctl(net, NS_GET_USERNS);
  struct stat own{};
  struct stat theirs{};
  ::stat("/proc/self/ns/user", &own);
  ::fstat(owner, &theirs);
  std::vector<std::string> helper = {"slirp4netns", "--configure", "--mtu=65520", "--disable-host-loopback",
                                     "--exit-fd=4", "--ready-fd=5", "--netns-type=path"};
  std::vector<int> fds = {net, quit[0], ready[1]};
  if (own.st_ino != theirs.st_ino) {
    fds.push_back(owner);
    helper.emplace_back("--userns-path=/proc/self/fd/6");
  }
  helper.insert(helper.end(), {"/proc/self/fd/3", "tap0"});
  const pid_t slirp = start_with(helper, fds);
  ::close(net);
  ::close(owner);
  ::close(quit[0]);
  ::close(ready[1]);
  if (::read(ready[0], buffer, 1) != 1) throw std::runtime_error("slirp4netns did not get ready");
  if (::write(block[1], "1", 1) != 1) throw std::runtime_error("bwrap went away");
  int status = 0;
  ::waitpid(sandbox, &status, 0);
  ::close(quit[1]);
  ::waitpid(slirp, &status, 0);
  for (int fd : {info[0], block[1], ready[0]}) ::close(fd);
}

int run() {
  Home plain("plain", 10, 10);
  plain.use();
  if (!platform::system_sandbox().available()) {
    std::fprintf(stderr, "bwrap or slirp4netns cannot start here; nothing to measure\n");
    return 1;
  }
  const Router router(app::command_table(app::system_seams()));
  auto step = [&router](const Home& at, bool approved) {
    return [&router, &at, approved] {
      at.use();
      const json args = {
          {"command", "pwd"}, {"consentToken", approved ? "pwd" : ""}, {"workingDirectory", "chat-b"}, {"network", approved}};
      Reply reply = router.invoke_inline("run_shell_command", args);
      if (!reply.ok() || (*reply)["exit_code"] != 0) throw std::runtime_error("run_shell_command failed");
    };
  };

  const auto floor_argv = direct_bwrap(plain);
  bench::compare("An unapproved workspace step, against bwrap started directly", kRounds,
                 {
                     {"bwrap started directly, same mounts (floor)",
                      [&] { plain.use(), bench::spawn_and_wait(floor_argv); }},
                     {"run_shell_command pwd, unapproved", step(plain, false)},
                     {"bare posix_spawnp of pwd", [] { bench::spawn_and_wait({"pwd"}); }},
                 });
  std::printf("  goal: run_shell_command <= 1.2x the floor\n\n");

  bench::compare("An approved step with the internet, against bwrap and its network helper started directly", kRounds,
                 {
                     {"bwrap + slirp4netns by hand (floor)", [&] { plain.use(), bwrap_with_helper(floor_argv); }},
                     {"run_shell_command pwd, approved", step(plain, true)},
                 });
  std::printf("  goal: run_shell_command <= 1.2x the floor\n\n");

  std::vector<std::unique_ptr<Home>> homes;
  std::vector<bench::Arm> scaling = {{"10 hidden, 10 ordinary entries (base)", step(plain, false)}};
  for (const int count : {300, 1000}) {
    homes.push_back(std::make_unique<Home>("ordinary" + std::to_string(count), 10, count));
    scaling.push_back({"10 hidden, " + std::to_string(count) + " ordinary entries", step(*homes.back(), false)});
  }
  for (const int count : {100, 1000}) {
    homes.push_back(std::make_unique<Home>("hidden" + std::to_string(count), count, 10));
    scaling.push_back({std::to_string(count) + " hidden, 10 ordinary entries", step(*homes.back(), false)});
  }
  bench::compare("An unapproved workspace step as the home grows", kScalingRounds, scaling);
  std::printf("  goal: 1,000 ordinary entries <= 1.5x the base; the home is bound once, each ordinary entry is a "
              "link into it and each hidden one a small cover\n");
  if (::geteuid() == 0) std::printf("  run as root: each ordinary entry is bound on its own (see the top)\n");
  return 0;
}

}  // namespace
}  // namespace orvane

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    return orvane::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sandbox_bench: %s\n", e.what());
    return 1;
  }
}
