/// The process seam: start one program from an argument list (never through a
/// shell) and collect its two output streams under a deadline. `posix/` holds
/// the Linux backend; a Windows backend would sit beside it. Commands take a
/// `ProcessLauncher&`, so tests can hand in a fake or shorten the deadline.
///
/// `spawn` starts a program that outlives the call (the browser) and hands back
/// a handle to it.
///
/// Threading: `run` blocks for the whole run; call it on the blocking pool.
/// `spawn` returns once the program has started; a handle is used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvane::platform {

/// What to start.
struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the program word, found the way the OS finds programs
  std::filesystem::path working_directory;  // empty: the host's own working folder
  // An open folder to enter instead of looking `working_directory` up by name
  // (a descriptor on POSIX); -1 enters the path.
  int working_directory_fd = -1;
  // Open descriptors the program keeps, as 3, 4, ... in this order (a sandbox
  // binds folders from them); every other descriptor of the host is closed.
  std::vector<int> inherited_fds;
  // The program's whole environment, "NAME=value" each; nothing passes the host's own.
  std::optional<std::vector<std::string>> environment{};
  // Runs once the program has started, before its output is read (a sandbox
  // gives the started program its network here). An error ends the program's
  // group and fails the start with that text.
  std::function<Status()> on_start{};
};

/// Ends a run early from another thread: `run` watches it and, once it fires,
/// ends the program's whole group the way the deadline does.
class RunCancel {
 public:
  RunCancel();
  ~RunCancel();
  RunCancel(const RunCancel&) = delete;
  RunCancel& operator=(const RunCancel&) = delete;

  void cancel();
  bool cancelled() const;
  /// Readable once cancelled (an eventfd on Linux), for the run's wait loop.
  int wait_handle() const { return fd_; }

 private:
  int fd_ = -1;
};

/// How much to keep and for how long.
struct CaptureLimits {
  size_t stream_cap = 0;                    // bytes kept of each stream; the rest is read and dropped
  std::chrono::milliseconds deadline{0};    // counted from the start
  const RunCancel* cancel = nullptr;        // ends the run early when it fires
};

/// One output stream: at most the cap's bytes.
struct StreamCapture {
  std::string bytes;
  bool read_failed = false;
};

/// How a run ended. After a time-out the captures hold what came before it.
struct ProcessOutcome {
  StreamCapture out;
  StreamCapture err;
  // The exit status; on POSIX a program ended by a signal reports 128 + the signal
  // number, as shells do. Nothing when waiting failed or the deadline ended the run.
  std::optional<int> exit_code;
  bool timed_out = false;
  bool cancelled = false;  // the cancel fired before the exit and the group was ended
};

/// A started program. Dropping the handle kills the program's group and reaps
/// it, so no path leaves a stray program or a zombie, unless it was detached.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  /// The OS's process id (also the id of its own process group).
  virtual uint32_t pid() const = 0;

  /// Waits up to `limit` for the exit: the status as `ProcessOutcome::exit_code`
  /// reports it, or nothing while it still runs (or when waiting failed).
  virtual std::optional<int> wait(std::chrono::milliseconds limit) = 0;

  /// Sends `signal_number` to the program's whole group; the OS's error text on failure.
  virtual Status signal(int signal_number) = 0;

  /// Ends the group at once (SIGKILL) and reaps the program.
  virtual void kill() = 0;

  /// Lets the program run on after the handle is gone; its exit is still
  /// collected in the background, so it never lingers as a zombie.
  virtual void detach() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  /// Starts the program in its own process group with standard input from the
  /// null device and the environment it was given (else the host's), then reads both streams at once until
  /// the program exits (output still queued is taken; a descendant holding the
  /// pipes open is not waited for, and writes on to a drain that outlives the
  /// host) or the deadline passes (the whole group is killed). Fails only when the program could not be started: the OS's error text.
  virtual Result<ProcessOutcome> run(const ProcessSpec& spec, const CaptureLimits& limits) = 0;

  /// Starts the program like `run` (own group, standard input from the null device)
  /// with both output streams sent to the null device, and returns at once.
  /// Fails only when the program could not be started: the OS's error text.
  virtual Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec) = 0;
};

/// The host OS's launcher.
ProcessLauncher& system_process_launcher();

/// Keeps other programs of the same user out of this process: no reading its
/// memory or environment through /proc, no tracing, no core file. Called first
/// thing by the host's entry points; the OS's error text on failure.
Status mark_not_dumpable();

}  // namespace orvane::platform
