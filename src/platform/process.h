/// The process seam: start one program from an argument list (never through a
/// shell) and collect its two output streams under a deadline. `posix/` holds
/// the Linux backend; a Windows backend would sit beside it. Commands take a
/// `ProcessLauncher&`, so tests can hand in a fake or shorten the deadline.
///
/// Threading: `run` blocks for the whole run; call it on the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvane::platform {

/// What to start.
struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the program word, found the way the OS finds programs
  std::filesystem::path working_directory;
  // An open folder to enter instead of looking `working_directory` up by name
  // (a descriptor on POSIX); -1 enters the path.
  int working_directory_fd = -1;
};

/// How much to keep and for how long.
struct CaptureLimits {
  size_t stream_cap = 0;                    // bytes kept of each stream; the rest is read and dropped
  std::chrono::milliseconds deadline{0};    // counted from the start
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
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  /// Starts `spec` in its own process group with standard input from the null
  /// device and the host's environment, then reads both streams at once until
  /// the program exits (output still queued is taken; a descendant holding the
  /// pipes open is not waited for) or the deadline passes (the whole group is
  /// killed). Fails only when the program could not be started: the OS's error text.
  virtual Result<ProcessOutcome> run(const ProcessSpec& spec, const CaptureLimits& limits) = 0;
};

/// The host OS's launcher.
ProcessLauncher& system_process_launcher();

}  // namespace orvane::platform
