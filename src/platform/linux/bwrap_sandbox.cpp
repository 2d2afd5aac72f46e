/// The sandbox on Linux: bubblewrap (`bwrap`, found on PATH), with pasta for
/// the user-mode network. All capabilities are dropped, also when the host
/// runs as root (bwrap keeps them for root by default), so nothing inside can
/// unmount what hides a place; bwrap dies with the host and with the group
/// kill of the deadline.
///
/// The Workspace view starts from an empty root: the system folders bound
/// read-only, private /dev, /proc, /tmp and /var/tmp, and a private home on
/// which each ordinary entry and tool folder is bound read-only from a
/// descriptor opened without following links, so no entry swapped for a link
/// after the listing can bring another place in. The WholeMachine view binds
/// the whole file system, empties the hidden places and binds each folder
/// that holds one onto itself: a mount point cannot be renamed, so no run can
/// move a hidden place out from under the next run's view.
///
/// The Internet network: bwrap makes a network namespace, reports its first
/// process and waits; pasta attaches to that namespace without mapping the
/// gateway to this computer and without forwarding any port either way, and
/// answers name lookups sent to one address with the host's own resolver;
/// only then does the program start.
#include <dirent.h>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "core/os_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/sandbox.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the one probe may take before the sandbox counts as missing.
constexpr std::chrono::seconds kProbeLimit{10};
// How long bwrap and pasta may take to set a network up.
constexpr std::chrono::seconds kNetworkStartLimit{10};
// Name lookups the program sends here reach the host's resolver through pasta,
// also when that resolver listens on this computer's loopback.
constexpr const char* kResolverAddress = "169.254.0.53";
// What the Workspace view shows of the system, read-only.
constexpr const char* kSystemFolders[] = {"/usr", "/etc",  "/opt",  "/bin", "/sbin", "/lib",
                                          "/lib32", "/lib64", "/libx32", "/sys", "/snap", "/nix"};

// 0 when `path` (below `base`) is a program the caller may run, else the error
// number the OS's program start reports.
int runnable(int base, const std::string& path) {
  struct stat st{};
  if (::fstatat(base, path.c_str(), &st, 0) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::faccessat(base, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Looks a program word up the way execvp does (a word with "/" from `base`,
// else along PATH): 0 and the path in `found`, or the error number.
int find_program(const std::string& word, int base, std::string& found) {
  if (word.find('/') != std::string::npos) {
    if (int rc = runnable(base, word); rc != 0) return rc;
    found = word;
    return 0;
  }
  const char* env = std::getenv("PATH");
  std::string_view search = env != nullptr ? env : "/bin:/usr/bin";
  int seen = ENOENT;
  for (;;) {
    size_t colon = search.find(':');
    std::string dir(search.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + word;
    int rc = runnable(base, candidate);
    if (rc == 0) {
      found = candidate;
      return 0;
    }
    if (rc == EACCES) seen = EACCES;
    if (colon == std::string_view::npos) return seen;
    search.remove_prefix(colon + 1);
  }
}

std::optional<std::string> absolute_program(const std::string& name) {
  std::string path;
  if (find_program(name, AT_FDCWD, path) != 0) return std::nullopt;
  if (path.starts_with("/")) return path;
  std::error_code ec;
  path = fs::absolute(path, ec).string();
  if (ec) return std::nullopt;
  return path;
}

// Component by component: /a/bc does not lie under /a/b; a folder lies under itself.
bool lies_under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::string link_text(int fd) {
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// Descriptors the program keeps (numbered 3, 4, ... in bwrap) and, for a
// network, the two pipes bwrap talks over; closed once the program has started.
struct StartState {
  std::vector<UniqueFd> kept;
  UniqueFd info_read;
  UniqueFd block_write;
  std::optional<std::string> pasta;
};

// bwrap's words for one policy, the kept descriptors in `state`.
class Arguments {
 public:
  Arguments(std::vector<std::string>& argv, std::vector<int>& inherited, StartState& state)
      : argv_(argv), inherited_(inherited), state_(state) {}

  void add(std::initializer_list<std::string> words) { argv_.insert(argv_.end(), words); }

  // The number the program will see `fd` as; the descriptor is kept until it starts.
  std::string keep(UniqueFd fd) {
    inherited_.push_back(fd.get());
    state_.kept.push_back(std::move(fd));
    return std::to_string(2 + inherited_.size());
  }

  // `fd` bound at `at`: a link becomes a link with the same text (its target
  // counts only if the view shows it), anything else a read-only bind.
  void show(UniqueFd fd, const fs::path& at, std::vector<fs::path>& bound_folders) {
    struct stat st{};
    if (::fstatat(fd.get(), "", &st, AT_EMPTY_PATH) != 0) return;
    if (S_ISLNK(st.st_mode)) {
      add({"--symlink", link_text(fd.get()), at.string()});
      return;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) bound_folders.push_back(at);
    const std::string number = keep(std::move(fd));
    add({"--ro-bind-fd", number, at.string()});
  }

 private:
  std::vector<std::string>& argv_;
  std::vector<int>& inherited_;
  StartState& state_;
};

// The host's resolver configuration with the one address pasta answers as its name server.
std::string resolver_config() {
  std::string config = std::string("nameserver ") + kResolverAddress + "\n";
  std::ifstream host("/etc/resolv.conf");
  for (std::string line; std::getline(host, line);) {
    if (line.starts_with("search") || line.starts_with("domain") || line.starts_with("options")) config += line + "\n";
  }
  return config;
}

// A pipe holding `bytes` for bwrap to copy into a file.
std::optional<UniqueFd> data_pipe(const std::string& bytes) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read(fds[0]);
  UniqueFd write(fds[1]);
  // A few hundred bytes: far below what a pipe holds, so this never blocks.
  if (::write(write.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
  return read;
}

void system_folders(Arguments& args, std::vector<fs::path>& bound_folders) {
  for (const char* folder : kSystemFolders) {
    struct stat st{};
    if (::lstat(folder, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path target = fs::read_symlink(folder, ec);
      if (!ec) args.add({"--symlink", target.string(), folder});
    } else if (S_ISDIR(st.st_mode)) {
      args.add({"--ro-bind", folder, folder});
      bound_folders.push_back(folder);
    }
  }
  args.add({"--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp", "--tmpfs", "/var/tmp"});
}

bool is_hidden(const fs::path& path, const SandboxPolicy& policy) {
  for (const auto& place : policy.hidden) {
    if (path == place) return true;
  }
  return false;
}

// A private home holding the home's ordinary entries and the tool folders, read-only.
void home_entries(Arguments& args, const SandboxPolicy& policy, std::vector<fs::path>& bound_folders) {
  args.add({"--perms", "0700", "--tmpfs", policy.home.string()});
  UniqueFd home(::open(policy.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home.valid()) return;
  // The listing reads from its own copy, so `home` stays usable for the opens.
  DIR* listing = ::fdopendir(::fcntl(home.get(), F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(".")) names.emplace_back(name);
  }
  ::closedir(listing);
  for (const auto& name : names) {
    const fs::path at = policy.home / name;
    if (is_hidden(at, policy)) continue;
    UniqueFd entry(::openat(home.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.valid()) args.show(std::move(entry), at, bound_folders);
  }
  for (const auto& tool : policy.home_tools) {
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    UniqueFd opened(static_cast<int>(::syscall(SYS_openat2, home.get(), tool.c_str(), &how, sizeof how)));
    if (opened.valid()) args.show(std::move(opened), policy.home / tool, bound_folders);
  }
}

// The hidden places the view would otherwise show: folders and files empty.
void cover_hidden(Arguments& args, const SandboxPolicy& policy, const std::vector<fs::path>& bound_folders,
                  bool everything_shown) {
  for (const auto& place : policy.hidden) {
    std::error_code ec;
    fs::path real = fs::canonical(place, ec);
    if (ec) continue;  // nothing there to hide
    bool shown = everything_shown;
    for (const auto& folder : bound_folders) shown = shown || lies_under(real, folder);
    if (!shown) continue;
    if (fs::is_directory(real, ec)) {
      args.add({"--tmpfs", real.string()});
    } else if (auto empty = data_pipe("")) {
      // An empty file: /dev/null bound outside /dev cannot even be opened (no devices there).
      args.add({"--ro-bind-data", args.keep(std::move(*empty)), real.string()});
    }
  }
}

// Every folder that holds a hidden place, bound onto itself, outermost first:
// a mount point cannot be renamed or replaced.
void hold_in_place(Arguments& args, const SandboxPolicy& policy) {
  std::set<std::pair<size_t, std::string>> holders;
  for (const auto& place : policy.hidden) {
    std::error_code ec;
    fs::path real = fs::canonical(place, ec);
    if (ec) continue;
    fs::path folder;
    size_t depth = 0;
    for (auto it = real.begin(); it != real.end(); ++it) {
      if (std::next(it) == real.end()) break;  // the place itself is hidden, not held
      folder /= *it;
      if (folder != folder.root_path()) holders.insert({++depth, folder.string()});
    }
  }
  for (const auto& [depth, folder] : holders) args.add({"--bind", folder, folder});
}

std::vector<std::string> base_arguments(const std::string& bwrap) {
  return {bwrap, "--die-with-parent", "--new-session", "--cap-drop", "ALL"};
}

// Reads bwrap's report until it names the sandbox's first process; nothing when
// bwrap ended first or took too long.
std::optional<int> sandbox_process(int info_fd) {
  const auto deadline = Clock::now() + kNetworkStartLimit;
  std::string report;
  for (;;) {
    const size_t key = report.find("\"child-pid\"");
    if (key != std::string::npos) {
      const size_t digits = report.find_first_of("0123456789", key);
      const size_t end = digits == std::string::npos ? digits : report.find_first_not_of("0123456789", digits);
      if (end != std::string::npos) return std::stoi(report.substr(digits, end - digits));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{info_fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    std::array<char, 512> buffer{};
    ssize_t n = ::read(info_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    report.append(buffer.data(), static_cast<size_t>(n));
  }
}

bool same_namespace(int fd, const char* own) {
  struct stat a{};
  struct stat b{};
  return ::fstat(fd, &a) == 0 && ::stat(own, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// The first line pasta wrote that says what went wrong.
std::string pasta_complaint(const ProcessOutcome& outcome) {
  std::istringstream lines(outcome.err.bytes);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !line.starts_with("Failed to send")) return line;
  }
  return outcome.exit_code ? "it exited with status " + std::to_string(*outcome.exit_code) : "it did not finish";
}

// Whether this computer has a default route (IPv4 or IPv6): pasta copies it
// into the sandbox, and without one there is no network to give.
bool has_default_route() {
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // the heading
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string name, destination;
    if (fields >> name >> destination && destination == "00000000") return true;
  }
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    if (line.starts_with("00000000000000000000000000000000 00 ") && line.find(" lo") == std::string::npos) return true;
  }
  return false;
}

Status let_go(StartState& state) {
  const char go = 1;
  if (::write(state.block_write.get(), &go, 1) != 1) return make_error("the sandbox did not start");
  state.block_write.reset();
  return ok_status();
}

// Gives the sandbox whose report arrives on `state.info_read` its network, then lets it go on.
Status start_network(StartState& state) {
  auto process = sandbox_process(state.info_read.get());
  if (!process) return make_error("the sandbox did not start");
  // Offline, the step runs as any program does there: without a network.
  if (!has_default_route()) return let_go(state);
  const std::string ns = "/proc/" + std::to_string(*process) + "/ns/net";
  UniqueFd net(::open(ns.c_str(), O_RDONLY | O_CLOEXEC));
  if (!net.valid()) return make_error("the sandbox's network could not be opened: " + os_error_message(errno));
  // bwrap runs the program in a namespace of users nested below the one that
  // owns the network; pasta enters the owner.
  UniqueFd owner(::ioctl(net.get(), NS_GET_USERNS));
  if (!owner.valid()) return make_error("the sandbox's network could not be opened: " + os_error_message(errno));

  ProcessSpec pasta{{*state.pasta, "--config-net", "--quiet", "--no-map-gw", "-t", "none", "-u", "none", "-T", "none",
                     "-U", "none", "--dns-forward", kResolverAddress, "--netns", "/proc/self/fd/3"},
                    {}, -1, {net.get()}};
  pasta.environment = std::vector<std::string>{};
  if (!same_namespace(owner.get(), "/proc/self/ns/user")) {
    pasta.inherited_fds.push_back(owner.get());
    pasta.argv.insert(pasta.argv.end(), {"--userns", "/proc/self/fd/4"});
  }
  // pasta leaves root for "nobody" unless told, and nobody cannot enter root's namespaces.
  if (::geteuid() == 0) pasta.argv.insert(pasta.argv.end(), {"--runas", "0"});
  auto ran = system_process_launcher().run(pasta, {4096, kNetworkStartLimit});
  if (!ran.ok()) return make_error("the network helper could not start: " + ran.error().message);
  if (ran->exit_code != 0) return make_error("the network helper could not start: " + pasta_complaint(*ran));
  return let_go(state);
}

class BwrapSandbox final : public Sandbox {
 public:
  bool available() override {
    std::call_once(probed_, [this] { probe(); });
    return bwrap_.has_value() && pasta_.has_value();
  }

  Result<ProcessSpec> confine(const ProcessSpec& spec, const SandboxPolicy& policy) override {
    if (spec.argv.empty()) return make_error("no program to start");
    std::string program;
    const int base = spec.working_directory_fd >= 0 ? spec.working_directory_fd : AT_FDCWD;
    if (int rc = find_program(spec.argv.front(), base, program); rc != 0) return make_error(os_error_message(rc));
    if (!available()) return make_error("the sandbox cannot start on this system");
    return build(*bwrap_, *pasta_, spec, policy);
  }

 private:
  static Result<ProcessSpec> build(const std::string& bwrap, const std::string& pasta, const ProcessSpec& spec,
                                   const SandboxPolicy& policy) {
    auto state = std::make_shared<StartState>();
    ProcessSpec confined{base_arguments(bwrap), spec.working_directory, spec.working_directory_fd, {}};
    confined.environment = spec.environment;
    Arguments args(confined.argv, confined.inherited_fds, *state);
    if (policy.ends_with_run) args.add({"--unshare-pid"});
    if (policy.network != SandboxNetwork::Host) args.add({"--unshare-net", "--unshare-ipc"});

    std::vector<fs::path> bound_folders;
    if (policy.view == SandboxView::Workspace) {
      system_folders(args, bound_folders);
      if (!policy.home.empty()) home_entries(args, policy, bound_folders);
      cover_hidden(args, policy, bound_folders, false);
    } else {
      args.add({"--dev-bind", "/", "/"});
      hold_in_place(args, policy);
      cover_hidden(args, policy, bound_folders, true);
    }
    for (const auto& folder : policy.made) args.add({"--dir", folder.string()});
    for (const auto& bind : policy.bound) {
      UniqueFd copy(::fcntl(bind.folder_fd, F_DUPFD_CLOEXEC, 0));
      if (!copy.valid()) return make_error(os_error_message(errno));
      const std::string number = args.keep(std::move(copy));
      args.add({"--bind-fd", number, bind.at.string()});
    }

    if (policy.network == SandboxNetwork::Internet) {
      ORVANE_TRY(add_network(args, *state, pasta));
    }
    if (!policy.working_directory.empty()) args.add({"--chdir", policy.working_directory.string()});
    confined.argv.push_back("--");
    confined.argv.insert(confined.argv.end(), spec.argv.begin(), spec.argv.end());
    // The kept descriptors live until the program has its own copies.
    confined.on_start = [state, network = policy.network == SandboxNetwork::Internet]() -> Status {
      state->kept.clear();
      if (!network) return ok_status();
      return start_network(*state);
    };
    return confined;
  }

  static Status add_network(Arguments& args, StartState& state, const std::string& pasta) {
    state.pasta = pasta;
    std::array<int, 2> info{};
    std::array<int, 2> block{};
    if (::pipe2(info.data(), O_CLOEXEC) != 0) return make_error(os_error_message(errno));
    state.info_read = UniqueFd(info[0]);
    UniqueFd info_write(info[1]);
    if (::pipe2(block.data(), O_CLOEXEC) != 0) return make_error(os_error_message(errno));
    UniqueFd block_read(block[0]);
    state.block_write = UniqueFd(block[1]);
    args.add({"--info-fd", args.keep(std::move(info_write)), "--block-fd", args.keep(std::move(block_read))});

    // Names resolve through pasta: the program's resolver configuration names its address.
    std::error_code ec;
    fs::path resolv = fs::canonical("/etc/resolv.conf", ec);
    auto config = data_pipe(resolver_config());
    if (ec || !config) return ok_status();
    if (!lies_under(resolv, "/etc")) args.add({"--dir", resolv.parent_path().string()});
    args.add({"--ro-bind-data", args.keep(std::move(*config)), resolv.string()});
    return ok_status();
  }

  // Finds bwrap and pasta, and keeps them when a sandbox like the real ones
  // starts and runs a program and pasta runs. The network itself is not
  // probed: a computer that is offline still confines programs, and a step
  // given the internet there fails to start with pasta's reason.
  void probe() {
    auto bwrap = absolute_program("bwrap");
    auto pasta = absolute_program("pasta");
    if (!bwrap || !pasta) return;
    ProcessSpec spec{{*bwrap, "--version"}, {}, -1, {}};
    spec.environment = std::vector<std::string>{};
    auto confined = build(*bwrap, *pasta, spec, SandboxPolicy{});
    if (!confined.ok()) return;
    auto ran = system_process_launcher().run(*confined, {1024, kProbeLimit});
    if (!ran.ok() || ran->exit_code != 0) return;
    ProcessSpec version{{*pasta, "--version"}, {}, -1, {}};
    version.environment = std::vector<std::string>{};
    auto helper = system_process_launcher().run(version, {1024, kProbeLimit});
    if (!helper.ok() || helper->exit_code != 0) return;
    bwrap_ = bwrap;
    pasta_ = pasta;
  }

  std::once_flag probed_;
  std::optional<std::string> bwrap_;
  std::optional<std::string> pasta_;
};

}  // namespace

Sandbox& system_sandbox() {
  static BwrapSandbox sandbox;
  return sandbox;
}

}  // namespace orvane::platform
