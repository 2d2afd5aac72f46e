/// The sandbox on Linux: bubblewrap (`bwrap`, found on PATH), with slirp4netns
/// for the user-mode network. All capabilities are dropped, also when the host
/// runs as root (bwrap keeps them for root by default), so nothing inside can
/// unmount what hides a place; bwrap dies with the host and with the group
/// kill of the deadline.
///
/// As root a Workspace program would still own every root-owned file and reach
/// bwrap's own processes, so there it becomes `kStepIdentity`, an identity no
/// account has: bwrap (as root, which can reach root's closed folders to bind
/// them) keeps only the capabilities to change identity, and setpriv drops
/// them all with root before the program starts; the folders it writes are
/// handed to that identity first, and its private /tmp and home are open to
/// it. (bwrap started as that identity could not bind what lies in root's
/// home: it looks bound descriptors up again by their path.) Its bounds: each
/// private tmpfs has a size, and prlimit sets the processes and file size
/// inside the sandbox; for a plain user that is inside the sandbox's user
/// namespace, where the process count covers the sandbox only (outside it, it
/// would count the whole desktop). SIGXFSZ is ignored, so a write past the
/// bound fails with "File too large" instead of killing the writer silently.
///
/// The Workspace view starts from an empty root: the system folders bound
/// read-only, private /dev, /proc, /tmp and /var/tmp, and a private home. The
/// real home is bound once, read-only, beside it (at `kHomeView`) with its
/// hidden entries covered, and each ordinary entry of the private home is a
/// link into it, so a step's start does not grow with the home's entries
/// (bwrap reads the whole mount table again for every bind). Where the step
/// cannot pass through the home (root's, closed to the step identity) each
/// ordinary entry is bound on its own instead. Tool folders are bound
/// read-only from descriptors opened without following links. The WholeMachine view binds
/// the whole file system, empties the hidden places and binds each folder
/// that holds one onto itself: a mount point cannot be renamed, so no run can
/// move a hidden place out from under the next run's view.
///
/// A run on the real machine sees other programs of the user, some of them in
/// the host's mount namespace (bwrap's own monitor among them), whose
/// /proc/<pid>/root shows the machine without the view's covers. So its
/// program starts through this executable as a helper (its words passed in an
/// unnamed file, so no other command line shows them) that enters a Landlock
/// domain of its own first: Landlock refuses a program in a domain the /proc
/// links of any process outside it, while signals (pkill) still reach them.
/// Without Landlock the run gets a process namespace of its own instead, which
/// a detached program keeps alive after the run returns.
///
/// The Internet network: bwrap makes a network namespace, reports its first
/// process and waits; slirp4netns attaches to that namespace with this
/// computer's loopback out of reach and answers name lookups at 10.0.2.3 with
/// the host's own resolver; only once it says it is ready does the program
/// start. slirp4netns is this host's child and ends when the run's half of its
/// exit pipe closes: when the run ends, or when the host dies.
#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/nsfs.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <cstdint>
#include <set>
#include <string_view>
#include <iterator>
#include <thread>

#include "core/os_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/sandbox.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the one probe may take before the sandbox counts as missing.
constexpr std::chrono::seconds kProbeLimit{10};
// How long bwrap and slirp4netns may take to set a network up.
constexpr std::chrono::seconds kNetworkStartLimit{10};
// slirp4netns answers name lookups here with the host's resolver, also when
// that resolver listens on this computer's loopback.
constexpr const char* kResolverAddress = "10.0.2.3";
// The first word that makes this executable the helper that starts a real-machine
// run's program in a Landlock domain of its own.
constexpr const char* kScopedStart = "--orvane-scoped-start";
// What the Workspace view shows of the system, read-only.
constexpr const char* kSystemFolders[] = {"/usr", "/etc",  "/opt",  "/bin", "/sbin", "/lib",
                                          "/lib32", "/lib64", "/libx32", "/sys", "/snap", "/nix"};
// Where the Workspace view binds the home once, read-only.
constexpr const char* kHomeView = "/run/orvane/home";
// A folder handed to the step identity is walked this deep at most.
constexpr int kHandOverDepth = 128;
// Runs the rest of the words with SIGXFSZ ignored (ignored signals survive exec).
constexpr const char* kIgnoreFileSizeSignal = "trap '' XFSZ; exec \"$@\"";

// The programs a sandbox is made with, found once on PATH.
struct Tools {
  std::string bwrap;
  std::string helper;   // slirp4netns
  std::string prlimit;  // sets the bounds inside
  std::string setpriv;  // as root only: makes the program the step identity
};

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

// The program's own file, past any links.
std::optional<std::string> real_program(const std::string& name) {
  auto path = absolute_program(name);
  if (!path) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(*path, ec);
  if (ec) return std::nullopt;
  return real.string();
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

// Enters a Landlock domain of its own. The rules restrict one thing nobody
// needs (making block devices); what counts is the domain: Landlock keeps a
// program in it from the /proc links and memory of every process outside it.
bool enter_own_domain() {
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = LANDLOCK_ACCESS_FS_MAKE_BLOCK;
  UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
  if (!ruleset.valid()) return false;
  // Without privileges a domain needs this; bwrap has set it already.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
}

bool landlock_available() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

// This executable started as the helper ("<exe> --orvane-scoped-start N"): the
// program's words come NUL-ended from descriptor N, so they show in no command
// line but the program's own (a "pkill -f" of the run would otherwise match
// bwrap, which waits for it). The program starts in its own domain, or not at
// all. Runs from .init_array, before anything of the app starts; glibc hands it
// main's arguments.
void scoped_start(int argc, char** argv, char** /*envp*/) {
  if (argc != 3 || std::strcmp(argv[1], kScopedStart) != 0) return;
  auto fail = [](const std::string& why) {
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, why.data(), why.size());
    ::_exit(126);
  };
  const int words_fd = std::atoi(argv[2]);
  std::string bytes;
  std::array<char, 4096> buffer{};
  for (;;) {
    ssize_t n = ::read(words_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::string("the sandbox could not start: ") + std::strerror(errno) + "\n");
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(words_fd);
  // Every word NUL-ended, so each search below finds its end.
  if (bytes.empty() || bytes.back() != '\0') fail("the sandbox could not start: no program\n");
  std::vector<char*> words;
  for (size_t at = 0; at < bytes.size(); at = bytes.find('\0', at) + 1) words.push_back(bytes.data() + at);
  words.push_back(nullptr);
  if (!enter_own_domain()) fail(std::string("the sandbox could not start: ") + std::strerror(errno) + "\n");
  ::execvp(words[0], words.data());
  const int failed = errno;
  const std::string why = std::string(words[0]) + ": " + std::strerror(failed) + "\n";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, why.data(), why.size());
  ::_exit(failed == ENOENT ? 127 : 126);
}

[[gnu::section(".init_array"), gnu::used]] void (*scoped_start_entry)(int, char**, char**) = scoped_start;

// This executable, to start again as the helper: nothing without Landlock, or
// when the file is gone (replaced by an update while the app runs).
std::optional<std::string> scoped_start_helper() {
  static const std::optional<std::string> helper = []() -> std::optional<std::string> {
    if (!landlock_available()) return std::nullopt;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !fs::exists(self, ec)) return std::nullopt;
    return self.string();
  }();
  return helper;
}

std::string link_text(int fd) {
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// Descriptors the program keeps (numbered 3, 4, ... in bwrap), closed once it
// has started; for a network, the pipes bwrap talks over and the network
// helper, which ends with this state (its exit pipe closed, then reaped).
struct StartState {
  std::vector<UniqueFd> kept;
  UniqueFd info_read;
  UniqueFd block_write;
  std::string helper_path;
  std::unique_ptr<ChildProcess> helper;
  UniqueFd helper_exit;
};

// bwrap's words for one policy, the kept descriptors in `state`.
class Arguments {
 public:
  Arguments(std::vector<std::string>& argv, std::vector<int>& inherited, StartState& state)
      : argv_(argv), inherited_(inherited), state_(state) {}

  void add(std::initializer_list<std::string> words) { argv_.insert(argv_.end(), words); }

  // True the first time `folder` is asked for: a folder on the way to two
  // places is replaced once, or the second would hide what the first bound.
  bool first_on_way(const fs::path& folder) { return on_way_.insert(folder).second; }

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
  std::set<fs::path> on_way_;
  std::vector<std::string>& argv_;
  std::vector<int>& inherited_;
  StartState& state_;
};

// The host's resolver configuration with the network helper's address as its name server.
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

// `--tmpfs at`, of at most `bytes` when that is not 0.
void private_tmpfs(Arguments& args, std::uint64_t bytes, const std::string& at) {
  if (bytes != 0) args.add({"--size", std::to_string(bytes)});
  args.add({"--tmpfs", at});
}

// The program's words, each NUL-ended, in an unnamed file read from its start.
std::optional<UniqueFd> words_file(const std::vector<std::string>& words) {
  UniqueFd file(::memfd_create("orvane-words", MFD_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::string bytes;
  for (const auto& word : words) bytes.append(word).push_back('\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;
  return file;
}

void system_folders(Arguments& args, const SandboxBounds& bounds, std::vector<fs::path>& bound_folders) {
  // Open to everyone inside, as /tmp is: the program may not be the one that made them.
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
  args.add({"--dev", "/dev", "--proc", "/proc"});
  args.add({"--perms", "01777"});
  private_tmpfs(args, bounds.private_bytes, "/tmp");
  args.add({"--perms", "01777"});
  private_tmpfs(args, bounds.private_bytes, "/var/tmp");
}

bool is_hidden(const fs::path& path, const SandboxPolicy& policy) {
  for (const auto& place : policy.hidden) {
    if (path == place) return true;
  }
  return false;
}

// The folders between `home` and `at`, made open to everyone: bwrap makes the
// way to a bound folder as root and under the host's umask, which would close
// it to the step identity.
// The home is the private one made open to the step, so the way starts below
// it; elsewhere it starts at the root. A real folder on the way that is closed
// to others (root's own 0700 folders, the data folder's parents) would keep the
// step out of its own folder: it is replaced by an empty one, which hides
// nothing the step could have read.
void open_way(Arguments& args, const fs::path& home, const fs::path& at) {
  const bool in_home = !home.empty() && lies_under(at, home);
  if (in_home && at == home) return;
  fs::path folder = in_home ? home : at.root_path();
  const fs::path below = at.lexically_relative(folder);
  bool covered = false;
  for (auto it = below.begin(); it != below.end() && std::next(it) != below.end(); ++it) {
    folder /= *it;
    struct stat st{};
    if (!args.first_on_way(folder)) continue;
    if (!covered && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) == 0) {
      args.add({"--perms", "0755", "--tmpfs", folder.string()});
      covered = true;
      continue;
    }
    args.add({"--perms", "0755", "--dir", folder.string()});
  }
}

// One entry of the home as the listing found it.
struct HomeEntry {
  std::string name;
  mode_t type = 0;  // S_IFDIR, S_IFLNK, ...; 0 when it could not be read
};

std::vector<HomeEntry> list_home(int home) {
  std::vector<HomeEntry> entries;
  // The listing reads from its own copy, so `home` stays usable for the opens.
  DIR* listing = ::fdopendir(::fcntl(home, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return entries;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    HomeEntry found{std::string(name), DTTOIF(entry->d_type)};
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st{};
      found.type = ::fstatat(home, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (st.st_mode & S_IFMT) : 0;
    }
    entries.push_back(std::move(found));
  }
  ::closedir(listing);
  return entries;
}

// `at` as nothing: a folder empty, anything else but a link an empty file.
void cover(Arguments& args, mode_t type, const fs::path& at) {
  if (type == S_IFLNK) return;  // a link leads only to what the view shows anyway
  if (type == S_IFDIR) {
    // One page: a cover is no place to store things.
    args.add({"--size", "4096", "--tmpfs", at.string()});
  } else if (auto empty = data_pipe("")) {
    args.add({"--ro-bind-data", args.keep(std::move(*empty)), at.string()});
  }
}

// Each ordinary entry bound read-only from a descriptor opened without
// following links, so no entry swapped for a link after the listing can bring
// another place in. Costs one mount, and one read of the mount table, per entry.
void bind_each_entry(Arguments& args, const SandboxPolicy& policy, int home, const std::vector<HomeEntry>& entries,
                     std::vector<fs::path>& bound_folders) {
  for (const auto& entry : entries) {
    const fs::path at = policy.home / entry.name;
    if (entry.name.starts_with(".") || is_hidden(at, policy)) continue;
    UniqueFd opened(::openat(home, entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (opened.valid()) args.show(std::move(opened), at, bound_folders);
  }
}

// The home bound once, read-only, at `kHomeView`, its hidden entries covered
// there; each ordinary entry of the private home is a link into it (a link of
// the home keeps its own text). The cost does not grow with the ordinary
// entries. The view is live: what appears in the home later shows there too,
// but for the hidden places, which the covers keep empty.
void bind_home_once(Arguments& args, const SandboxPolicy& policy, int home, const std::vector<HomeEntry>& entries) {
  const fs::path view = kHomeView;
  UniqueFd copy(::fcntl(home, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return;
  args.add({"--ro-bind-fd", args.keep(std::move(copy)), view.string()});
  for (const auto& entry : entries) {
    const fs::path at = policy.home / entry.name;
    const bool shown = !entry.name.starts_with(".") && !is_hidden(at, policy) &&
                       (entry.type == S_IFDIR || entry.type == S_IFREG || entry.type == S_IFLNK);
    if (!shown) {
      cover(args, entry.type, view / entry.name);
    } else if (entry.type == S_IFLNK) {
      UniqueFd link(::openat(home, entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (link.valid()) args.add({"--symlink", link_text(link.get()), at.string()});
    } else {
      args.add({"--symlink", (view / entry.name).string(), at.string()});
    }
  }
  // Hidden places deeper in the ordinary entries, covered where the view shows them.
  std::error_code ec;
  const fs::path real_home = fs::canonical(policy.home, ec);
  if (ec) return;
  for (const auto& place : policy.hidden) {
    struct stat st{};
    if (::lstat(place.c_str(), &st) != 0) continue;
    const fs::path real = fs::canonical(place, ec);
    if (ec || real == real_home || !lies_under(real, real_home)) continue;
    const fs::path below = real.lexically_relative(real_home);
    if (below.begin()->string().starts_with(".") || std::next(below.begin()) == below.end()) continue;
    if (::stat(real.c_str(), &st) == 0) cover(args, st.st_mode & S_IFMT, view / below);
  }
}

// Whether the program, as the identity it runs as, may pass through the home.
bool home_passable(int home, const fs::path& path, bool as_step_identity) {
  if (!as_step_identity) return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
  struct stat st{};
  return ::fstat(home, &st) == 0 && (st.st_mode & S_IXOTH) != 0;
}

// A private home holding the home's ordinary entries and the tool folders,
// read-only. The home is bound once where the program may pass through it (a
// plain user's own home); root's home is closed to the step identity, so
// there each entry is bound on its own.
void home_entries(Arguments& args, const SandboxPolicy& policy, bool as_step_identity,
                  std::vector<fs::path>& bound_folders) {
  // Made by root for the step identity, the home must be open to it (it is the sandbox's alone).
  args.add({"--perms", as_step_identity ? "01777" : "0700"});
  private_tmpfs(args, policy.bounds.private_bytes, policy.home.string());
  UniqueFd home(::open(policy.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home.valid()) return;
  const auto entries = list_home(home.get());
  if (home_passable(home.get(), policy.home, as_step_identity)) {
    bind_home_once(args, policy, home.get(), entries);
  } else {
    bind_each_entry(args, policy, home.get(), entries, bound_folders);
  }
  for (const auto& tool : policy.home_tools) {
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    UniqueFd opened(static_cast<int>(::syscall(SYS_openat2, home.get(), tool.c_str(), &how, sizeof how)));
    if (!opened.valid()) continue;
    if (as_step_identity) open_way(args, policy.home, policy.home / tool);
    args.show(std::move(opened), policy.home / tool, bound_folders);
  }
}

// The hidden places the view would otherwise show: folders and files empty.
void cover_hidden(Arguments& args, const SandboxPolicy& policy, const std::vector<fs::path>& bound_folders,
                  bool everything_shown) {
  for (const auto& place : policy.hidden) {
    struct stat st{};
    if (::lstat(place.c_str(), &st) != 0) continue;  // nothing there to hide
    std::error_code ec;
    fs::path real = fs::canonical(place, ec);
    if (ec) continue;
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
    struct stat st{};
    if (::lstat(place.c_str(), &st) != 0) continue;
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

// Gives `folder` and everything in it to `id`, without following links. A
// file with other names elsewhere stays as it is: it is not the folder's own.
void hand_over(int folder, unsigned id, int depth) {
  struct stat st{};
  if (::fstat(folder, &st) != 0) return;
  if (st.st_uid != id || st.st_gid != id) ::fchown(folder, id, id);
  if (depth >= kHandOverDepth) return;
  DIR* listing = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return;
  std::vector<std::string> folders;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.emplace_back(name);
    } else if ((st.st_uid != id || st.st_gid != id) && (S_ISLNK(st.st_mode) || st.st_nlink == 1)) {
      ::fchownat(folder, entry->d_name, id, id, AT_SYMLINK_NOFOLLOW);
    }
  }
  ::closedir(listing);
  for (const auto& name : folders) {
    UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.valid()) hand_over(inner.get(), id, depth + 1);
  }
}

// The words that start the program as the step identity (as root) and with
// the policy's bounds in place.
std::vector<std::string> bounded(const Tools& tools, const SandboxBounds& bounds, bool as_step_identity) {
  std::vector<std::string> words;
  if (as_step_identity) {
    const std::string id = std::to_string(kStepIdentity);
    words = {tools.setpriv,  "--reuid=" + id,        "--regid=" + id, "--clear-groups",
             "--inh-caps=-all", "--bounding-set=-all", "--no-new-privs", "--"};
  }
  if (bounds.processes == 0 && bounds.file_bytes == 0) return words;
  words.insert(words.end(), {"/bin/sh", "-c", kIgnoreFileSizeSignal, "sh", tools.prlimit});
  if (bounds.processes != 0) words.push_back("--nproc=" + std::to_string(bounds.processes));
  if (bounds.file_bytes != 0) words.push_back("--fsize=" + std::to_string(bounds.file_bytes));
  words.emplace_back("--");
  return words;
}

std::vector<std::string> base_arguments(const std::string& bwrap) {
  return {bwrap, "--new-session", "--cap-drop", "ALL"};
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

// Waits until the network namespace of `process` has its loopback up: its
// local routing table names 127.0.0.1 once bwrap has set it up.
bool loopback_up(int process) {
  const std::string table = "/proc/" + std::to_string(process) + "/net/fib_trie";
  const auto deadline = Clock::now() + kNetworkStartLimit;
  while (Clock::now() < deadline) {
    std::ifstream routes(table);
    if (!routes) return false;  // the process is gone
    const std::string text((std::istreambuf_iterator<char>(routes)), std::istreambuf_iterator<char>());
    if (text.find("127.0.0.1") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits until the network helper writes to `ready_fd`; false when it ended first or took too long.
bool helper_ready(int ready_fd) {
  pollfd ready{ready_fd, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kNetworkStartLimit).count()));
  } while (polled < 0 && errno == EINTR);
  char byte = 0;
  return polled == 1 && ::read(ready_fd, &byte, 1) == 1;
}

// Gives the sandbox whose report arrives on `state.info_read` its network, then lets it go on.
Status start_network(StartState& state) {
  auto process = sandbox_process(state.info_read.get());
  if (!process) return make_error("the sandbox did not start");
  const std::string ns = "/proc/" + std::to_string(*process) + "/ns/net";
  UniqueFd net(::open(ns.c_str(), O_RDONLY | O_CLOEXEC));
  if (!net.valid()) return make_error("the sandbox's network could not be opened: " + os_error_message(errno));
  // bwrap runs the program in a namespace of users nested below the one that
  // owns the network; the helper enters the owner.
  UniqueFd owner(::ioctl(net.get(), NS_GET_USERNS));
  if (!owner.valid()) return make_error("the sandbox's network could not be opened: " + os_error_message(errno));
  std::array<int, 2> ready{};
  std::array<int, 2> exit{};
  if (::pipe2(ready.data(), O_CLOEXEC) != 0 || ::pipe2(exit.data(), O_CLOEXEC) != 0) {
    return make_error(os_error_message(errno));
  }
  UniqueFd ready_read(ready[0]);
  UniqueFd ready_write(ready[1]);
  UniqueFd exit_read(exit[0]);
  state.helper_exit = UniqueFd(exit[1]);

  // The helper sees the network as 3, the exit pipe as 4, the ready pipe as 5 and the owner as 6.
  ProcessSpec helper{{state.helper_path, "--configure", "--mtu=65520", "--disable-host-loopback", "--exit-fd=4",
                      "--ready-fd=5", "--netns-type=path"},
                     {}, -1, {net.get(), exit_read.get(), ready_write.get()}};
  helper.environment = std::vector<std::string>{};
  if (!same_namespace(owner.get(), "/proc/self/ns/user")) {
    helper.inherited_fds.push_back(owner.get());
    helper.argv.emplace_back("--userns-path=/proc/self/fd/6");
  }
  helper.argv.insert(helper.argv.end(), {"/proc/self/fd/3", "tap0"});
  // bwrap brings the sandbox's loopback up after it reports; a helper that
  // configures the namespace meanwhile makes that fail ("loopback: Failed RTM_NEWADDR").
  if (!loopback_up(*process)) return make_error("the sandbox did not start");
  auto started = system_process_launcher().spawn(helper);
  if (!started.ok()) return make_error("the network helper could not start: " + started.error().message);
  state.helper = std::move(started).value();
  ready_write.reset();
  if (!helper_ready(ready_read.get())) return make_error("the network helper could not start");
  // bwrap may have died since the helper was ready: its pipe then has no reader.
  if (!write_to_pipe(state.block_write.get(), std::string_view("\1", 1)).ok()) {
    return make_error("the sandbox did not start");
  }
  state.block_write.reset();
  return ok_status();
}

class BwrapSandbox final : public Sandbox {
 public:
  bool available() override {
    std::call_once(probed_, [this] {
      // Each ordinary entry of the home is bound from its own descriptor, held
      // twice while the program starts: a home of a few hundred entries would
      // pass the usual soft limit of 1,024 open files.
      rlimit files{};
      if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
      }
      probe();
    });
    return tools_.has_value();
  }

  Result<ProcessSpec> confine(const ProcessSpec& spec, const SandboxPolicy& policy) override {
    if (spec.argv.empty()) return make_error("no program to start");
    std::string program;
    const int base = spec.working_directory_fd >= 0 ? spec.working_directory_fd : AT_FDCWD;
    if (int rc = find_program(spec.argv.front(), base, program); rc != 0) return make_error(os_error_message(rc));
    if (!available()) return make_error("the sandbox cannot start on this system");
    return build(*tools_, spec, policy);
  }

 private:
  static Result<ProcessSpec> build(const Tools& tools, const ProcessSpec& spec, const SandboxPolicy& policy) {
    auto state = std::make_shared<StartState>();
    ProcessSpec confined{base_arguments(tools.bwrap), spec.working_directory, spec.working_directory_fd, {}};
    confined.environment = spec.environment;
    Arguments args(confined.argv, confined.inherited_fds, *state);
    const bool workspace = policy.view == SandboxView::Workspace;
    const bool as_step_identity = workspace && ::geteuid() == 0;
    // Only what setpriv needs to make the program the step identity; it drops them.
    if (as_step_identity) args.add({"--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID", "--cap-add", "CAP_SETPCAP"});
    // Without Landlock a real-machine run gets its own processes, kept by
    // bwrap's init while anything of the run lives: dying with the host
    // would end a program it detached.
    const bool whole_machine = policy.view == SandboxView::WholeMachine;
    const std::optional<std::string> helper_exe = whole_machine ? scoped_start_helper() : std::nullopt;
    const bool own_processes = policy.ends_with_run || (whole_machine && !helper_exe);
    if (policy.ends_with_run || helper_exe) args.add({"--die-with-parent"});
    if (own_processes) args.add({"--unshare-pid"});
    if (policy.network != SandboxNetwork::Host) args.add({"--unshare-net", "--unshare-ipc"});

    std::vector<fs::path> bound_folders;
    if (policy.view == SandboxView::Workspace) {
      system_folders(args, policy.bounds, bound_folders);
      if (!policy.home.empty()) home_entries(args, policy, as_step_identity, bound_folders);
      cover_hidden(args, policy, bound_folders, false);
    } else {
      args.add({"--dev-bind", "/", "/"});
      // The host's /proc would show the processes of the host outside the run.
      if (own_processes) args.add({"--proc", "/proc"});
      hold_in_place(args, policy);
      cover_hidden(args, policy, bound_folders, true);
    }
    for (const auto& folder : policy.made) {
      if (as_step_identity) {
        open_way(args, policy.home, folder);
        args.add({"--perms", "0755"});
      }
      args.add({"--dir", folder.string()});
    }
    for (const auto& bind : policy.bound) {
      UniqueFd copy(::fcntl(bind.folder_fd, F_DUPFD_CLOEXEC, 0));
      if (!copy.valid()) return make_error(os_error_message(errno));
      if (as_step_identity) {
        open_way(args, policy.home, bind.at);
        // The bound descriptor is a path only; its contents are listed through a real open.
        UniqueFd folder(::openat(copy.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.valid()) hand_over(folder.get(), kStepIdentity, 0);
      }
      const std::string number = args.keep(std::move(copy));
      args.add({"--bind-fd", number, bind.at.string()});
    }

    if (policy.network == SandboxNetwork::Internet) {
      ORVANE_TRY(add_network(args, *state, tools.helper));
    }
    if (!policy.working_directory.empty()) args.add({"--chdir", policy.working_directory.string()});
    if (helper_exe) {
      auto words = words_file(spec.argv);
      if (!words) return make_error(os_error_message(errno));
      const std::string number = args.keep(std::move(*words));
      confined.argv.insert(confined.argv.end(), {"--", *helper_exe, kScopedStart, number});
    } else {
      confined.argv.push_back("--");
      if (workspace) {
        const auto wrapper = bounded(tools, policy.bounds, as_step_identity);
        confined.argv.insert(confined.argv.end(), wrapper.begin(), wrapper.end());
      }
      confined.argv.insert(confined.argv.end(), spec.argv.begin(), spec.argv.end());
    }
    // The kept descriptors live until the program has its own copies.
    confined.on_start = [state, network = policy.network == SandboxNetwork::Internet]() -> Status {
      state->kept.clear();
      if (!network) return ok_status();
      return start_network(*state);
    };
    return confined;
  }

  static Status add_network(Arguments& args, StartState& state, const std::string& helper) {
    state.helper_path = helper;
    std::array<int, 2> info{};
    std::array<int, 2> block{};
    if (::pipe2(info.data(), O_CLOEXEC) != 0) return make_error(os_error_message(errno));
    state.info_read = UniqueFd(info[0]);
    UniqueFd info_write(info[1]);
    if (::pipe2(block.data(), O_CLOEXEC) != 0) return make_error(os_error_message(errno));
    UniqueFd block_read(block[0]);
    state.block_write = UniqueFd(block[1]);
    args.add({"--info-fd", args.keep(std::move(info_write)), "--block-fd", args.keep(std::move(block_read))});

    // Names resolve through the helper: the program's resolver configuration names its address.
    std::error_code ec;
    fs::path resolv = fs::canonical("/etc/resolv.conf", ec);
    auto config = data_pipe(resolver_config());
    if (ec || !config) return ok_status();
    if (!lies_under(resolv, "/etc")) args.add({"--dir", resolv.parent_path().string()});
    args.add({"--ro-bind-data", args.keep(std::move(*config)), resolv.string()});
    return ok_status();
  }

  // Finds bwrap, slirp4netns and the programs that set a step's bounds and
  // identity, and keeps them when a bounded, networked sandbox like the real
  // ones starts and runs a program. As root that sandbox is the step
  // identity's: where it cannot start, root has no sandbox at all.
  void probe() {
    auto bwrap = absolute_program("bwrap");
    auto helper = absolute_program("slirp4netns");
    // These two run inside, where a link on PATH (in the home, say) may lead nowhere.
    auto prlimit = real_program("prlimit");
    auto setpriv = real_program("setpriv");
    if (!bwrap || !helper || !prlimit || (::geteuid() == 0 && !setpriv)) return;
    Tools tools{*bwrap, *helper, *prlimit, setpriv.value_or("")};
    // Run inside as its own file: a link on PATH may lead nowhere there.
    ProcessSpec spec{{real_program("bwrap").value_or(*bwrap), "--version"}, {}, -1, {}};
    spec.environment = std::vector<std::string>{};
    SandboxPolicy networked;
    networked.network = SandboxNetwork::Internet;
    networked.bounds = {1 << 20, 64, 1 << 20};
    auto confined = build(tools, spec, networked);
    if (!confined.ok()) return;
    auto ran = system_process_launcher().run(*confined, {1024, kProbeLimit});
    if (!ran.ok() || ran->exit_code != 0) return;
    tools_ = std::move(tools);
  }

  std::once_flag probed_;
  std::optional<Tools> tools_;
};

}  // namespace

Sandbox& system_sandbox() {
  static BwrapSandbox sandbox;
  return sandbox;
}

}  // namespace orvane::platform
