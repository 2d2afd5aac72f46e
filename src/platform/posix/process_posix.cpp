/// The POSIX process launcher: posix_spawnp with explicit file actions (the
/// working directory entered in the child, from an open folder when given one;
/// standard input from /dev/null, both streams to pipes, every other descriptor
/// closed), its own process group, default signal dispositions and the
/// environment the caller asked for. One poll loop serves both pipes and a
/// pidfd, so neither stream can stall the other and a descendant that keeps a
/// pipe open cannot hold the reply once the program itself has exited. Such a
/// descendant (a server started detached) still writes to the pipe: the host's
/// end goes to a drain, a `cat` in its own session that reads it to the end and
/// drops it, so the writer never meets a closed pipe, also after the app quit.
/// `spawn`
/// shares the set-up and hands the started program to a handle instead of
/// waiting for it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <utility>

#include "core/os_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"

extern char** environ;

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd (kernels before 5.3) the loop looks for the exit this often.
constexpr int kExitCheckSliceMs = 10;
constexpr size_t kReadChunk = 65536;
// Reads per wake-up, so a fast writer cannot keep the loop from its deadline.
constexpr int kReadsPerWake = 4;
// After the exit: enough reads for the largest pipe buffer Linux grants by
// default (1 MiB), never an endless chase of a descendant still writing.
constexpr int kReadsAfterExit = 16;


struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return make_error(os_error_message(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number of the first step that failed. An output descriptor
  // of -1 sends that stream to the null device.
  int configure(const ProcessSpec& spec, int out_fd, int err_fd) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Own group, so the deadline ends the program and whatever it started; the
    // signals the host blocks or ignores (SIGPIPE) are the program's defaults again.
    auto flags = static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int steps[] = {
        ::posix_spawnattr_setflags(&attr_, flags),
        ::posix_spawnattr_setpgroup(&attr_, 0),
        ::posix_spawnattr_setsigmask(&attr_, &none),
        ::posix_spawnattr_setsigdefault(&attr_, &all),
        // Entered first, before any descriptor is replaced or closed: the folder is one of them.
        spec.working_directory_fd >= 0 ? ::posix_spawn_file_actions_addfchdir_np(&actions_, spec.working_directory_fd)
        : spec.working_directory.empty()
            ? 0
            : ::posix_spawn_file_actions_addchdir_np(&actions_, spec.working_directory.c_str()),
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        route_output(out_fd, STDOUT_FILENO),
        route_output(err_fd, STDERR_FILENO),
    };
    for (int rc : steps) {
      if (rc != 0) return rc;
    }
    // The kept descriptors go to 3, 4, ... from copies numbered above that
    // range, so no copy is overwritten before it is moved.
    const int first_free = STDERR_FILENO + 1 + static_cast<int>(spec.inherited_fds.size());
    for (size_t i = 0; i < spec.inherited_fds.size(); ++i) {
      int copy = ::fcntl(spec.inherited_fds[i], F_DUPFD_CLOEXEC, first_free);
      if (copy < 0) return errno;
      copies_.emplace_back(copy);
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, copy, STDERR_FILENO + 1 + static_cast<int>(i)); rc != 0) {
        return rc;
      }
    }
    // Nothing else of the host (database, key files, sockets) leaks into the program.
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, first_free);
  }

  // The parent's copies of the kept descriptors, closed once the program has
  // its own: a pipe's far end must not stay open here.
  void release_copies() { copies_.clear(); }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  int route_output(int fd, int target) {
    if (fd >= 0) return ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
    return ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0);
  }

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  std::vector<UniqueFd> copies_;
};

// Words as the NUL-ended array of C strings the OS takes; the words stay owned here.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> words) : words_(std::move(words)) {
    for (auto& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  CStrings(const CStrings&) = delete;
  CStrings& operator=(const CStrings&) = delete;
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

std::optional<int> decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

// The started program. Unless the run reaped it, it is killed with its group and
// reaped on the way out, so no path leaves a running program or a zombie behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (!done_) kill_group_and_reap();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool done() const { return done_; }
  std::optional<int> exit_code() const { return exit_code_; }

  /// Collects the exit if it has happened; a failed wait counts as the end, without a code.
  void poll_exit() {
    if (done_) return;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return;
    done_ = true;
    if (got > 0) exit_code_ = decode_status(status);
  }

  /// Hands the program to someone else: the destructor leaves it alone.
  void forget() { done_ = true; }

  void kill_group_and_reap() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case the program left its group
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    done_ = true;
    exit_code_.reset();
  }

 private:
  pid_t pid_;
  bool done_ = false;
  std::optional<int> exit_code_;
};

// A program started by `spawn`: the same reaping rule as `Child`, plus detaching.
class SpawnedChild final : public ChildProcess {
 public:
  explicit SpawnedChild(pid_t pid) : child_(pid) {}

  uint32_t pid() const override { return static_cast<uint32_t>(child_.pid()); }

  std::optional<int> wait(std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      child_.poll_exit();
      if (child_.done()) return child_.exit_code();
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(kExitCheckSliceMs));
    }
  }

  Status signal(int signal_number) override {
    if (child_.done()) return make_error(os_error_message(ESRCH));
    if (::kill(-child_.pid(), signal_number) != 0) return make_error(os_error_message(errno));
    return ok_status();
  }

  void kill() override {
    if (!child_.done()) child_.kill_group_and_reap();
  }

  void detach() override {
    if (detached_ || child_.done()) return;
    detached_ = true;
    // One parked thread per detached program; it ends with the program.
    std::thread([pid = child_.pid()] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    child_.forget();
  }

 private:
  Child child_;
  bool detached_ = false;
};

// Hands the read end of a pipe that still has a writer to a drain that reads it
// to its end: a program that outlived its run (started detached) writes on
// without meeting SIGPIPE. The drain has its own session, so neither the run's
// group kill nor the app's end reaches it, and it ends with the last writer.
void hand_to_drain(UniqueFd fd) {
  // The drain reads blocking, as programs expect their input.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_init(&actions);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawn_file_actions_adddup2(&actions, fd.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  CStrings argv({"cat"});
  CStrings env({"PATH=/usr/local/bin:/usr/bin:/bin"});
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "cat", &actions, &attr, argv.get(), env.get());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // Without a drain the pipe closes here, as it did before drains existed.
  if (rc != 0) return;
  // Reaped in the background while the app runs; init reaps it after.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// One output pipe: keeps the first `cap` bytes, reads and drops the rest so the
// program never blocks on a full pipe. A pipe still open when the reader goes
// has a writer that outlived the run: it goes to a drain.
class StreamReader {
 public:
  StreamReader(UniqueFd fd, size_t cap, StreamCapture& into) : fd_(std::move(fd)), cap_(cap), into_(into) {
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
  }
  ~StreamReader() {
    if (open()) hand_to_drain(std::move(fd_));
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  bool open() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }

  /// Reads what is queued now, up to `max_reads` chunks; closes at the end of the stream or on an error.
  void drain(int max_reads) {
    std::array<char, kReadChunk> buffer;
    for (int i = 0; i < max_reads && open(); ++i) {
      ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n > 0) {
        size_t keep = std::min(static_cast<size_t>(n), cap_ - into_.bytes.size());
        into_.bytes.append(buffer.data(), keep);
      } else if (n == 0) {
        fd_.reset();
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else if (errno != EINTR) {
        into_.read_failed = true;
        fd_.reset();
      }
    }
  }

  void fail() {
    into_.read_failed = true;
    fd_.reset();
  }

 private:
  UniqueFd fd_;
  size_t cap_;
  StreamCapture& into_;
};

int wait_budget_ms(Clock::duration left, bool exit_fd_present) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  ms = std::clamp<decltype(ms)>(ms, 0, INT_MAX);
  int budget = static_cast<int>(ms);
  return exit_fd_present ? budget : std::min(budget, kExitCheckSliceMs);
}

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  Result<ProcessOutcome> run(const ProcessSpec& spec, const CaptureLimits& limits) override {
    if (auto bad = check_spec(spec); !bad.ok()) return bad.error();
    auto out = make_pipe();
    if (!out.ok()) return out.error();
    auto err = make_pipe();
    if (!err.ok()) return err.error();

    SpawnSetup setup;
    if (int rc = setup.configure(spec, out->write.get(), err->write.get()); rc != 0) return make_error(os_error_message(rc));
    CStrings argv(spec.argv);
    std::optional<CStrings> env;
    if (spec.environment) env.emplace(*spec.environment);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv.get()[0], setup.actions(), setup.attr(), argv.get(), env ? env->get() : environ);
    out->write.reset();
    err->write.reset();
    setup.release_copies();
    if (rc != 0) return make_error(os_error_message(rc));
    Child child(pid);
    if (spec.on_start) {
      if (auto started = spec.on_start(); !started.ok()) return started.error();
    }
    return collect(child, std::move(out->read), std::move(err->read), limits);
  }

  Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec) override {
    if (auto bad = check_spec(spec); !bad.ok()) return bad.error();
    SpawnSetup setup;
    if (int rc = setup.configure(spec, -1, -1); rc != 0) return make_error(os_error_message(rc));
    CStrings argv(spec.argv);
    std::optional<CStrings> env;
    if (spec.environment) env.emplace(*spec.environment);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv.get()[0], setup.actions(), setup.attr(), argv.get(), env ? env->get() : environ);
    setup.release_copies();
    if (rc != 0) return make_error(os_error_message(rc));
    auto child = std::make_unique<SpawnedChild>(pid);
    if (spec.on_start) {
      if (auto started = spec.on_start(); !started.ok()) return started.error();
    }
    return std::unique_ptr<ChildProcess>(std::move(child));
  }

 private:
  static Status check_spec(const ProcessSpec& spec) {
    if (spec.argv.empty()) return make_error("no program to start");
    // The OS takes C strings: a NUL would silently cut a word or the folder short.
    for (const auto& word : spec.argv) {
      if (word.find('\0') != std::string::npos) return make_error("arguments cannot contain null bytes");
    }
    for (const auto& entry : spec.environment.value_or(std::vector<std::string>{})) {
      if (entry.find('\0') != std::string::npos) return make_error("the environment cannot contain null bytes");
    }
    if (spec.working_directory.native().find('\0') != std::string::npos) {
      return make_error("the working directory cannot contain null bytes");
    }
    return ok_status();
  }

  static ProcessOutcome collect(Child& child, UniqueFd out_fd, UniqueFd err_fd, const CaptureLimits& limits) {
    const auto deadline = Clock::now() + limits.deadline;
    ProcessOutcome outcome;
    StreamReader out(std::move(out_fd), limits.stream_cap, outcome.out);
    StreamReader err(std::move(err_fd), limits.stream_cap, outcome.err);
    // Readable once the program has exited; -1 on kernels without pidfds (sliced waits then).
    UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));

    while (!child.done()) {
      auto left = deadline - Clock::now();
      const bool cancelled = limits.cancel != nullptr && limits.cancel->cancelled();
      if (left <= Clock::duration::zero() || cancelled) {
        child.poll_exit();
        if (child.done()) break;
        child.kill_group_and_reap();
        (cancelled ? outcome.cancelled : outcome.timed_out) = true;
        return outcome;
      }
      std::array<pollfd, 4> fds{};
      nfds_t count = 0;
      for (auto* reader : {&out, &err}) {
        if (reader->open()) fds[count++] = pollfd{reader->fd(), POLLIN, 0};
      }
      if (exit_fd.get() >= 0) fds[count++] = pollfd{exit_fd.get(), POLLIN, 0};
      if (limits.cancel != nullptr) fds[count++] = pollfd{limits.cancel->wait_handle(), POLLIN, 0};
      int ready = ::poll(fds.data(), count, wait_budget_ms(left, exit_fd.get() >= 0));
      if (ready < 0 && errno != EINTR) {
        // Nothing sensible is left to read with; the run still ends in an answer,
        // and the exit is looked for in slices from now on.
        out.fail();
        err.fail();
        exit_fd.reset();
      }
      out.drain(kReadsPerWake);
      err.drain(kReadsPerWake);
      child.poll_exit();
    }
    // The program is gone: take what it left queued, without waiting for descendants.
    out.drain(kReadsAfterExit);
    err.drain(kReadsAfterExit);
    outcome.exit_code = child.exit_code();
    return outcome;
  }
};

}  // namespace

RunCancel::RunCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RunCancel::~RunCancel() {
  if (fd_ >= 0) ::close(fd_);
}

void RunCancel::cancel() {
  const uint64_t one = 1;
  // A full counter still reads as fired; nothing else can go wrong here.
  [[maybe_unused]] ssize_t written = ::write(fd_, &one, sizeof one);
}

bool RunCancel::cancelled() const {
  pollfd fd{fd_, POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

Status mark_not_dumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return make_error(os_error_message(errno));
  return ok_status();
}

ProcessLauncher& system_process_launcher() {
  static PosixProcessLauncher launcher;
  return launcher;
}

}  // namespace orvane::platform
