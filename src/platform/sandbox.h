/// The sandbox seam: rewrites a `ProcessSpec` so the program starts in a view
/// of the file system where some places are empty. The Linux backend
/// (`linux/bwrap_sandbox.cpp`) uses bubblewrap: a mount and PID namespace over
/// the whole file system as the user sees it, so everything the program starts
/// ends with it. The fake (`fake/fake_sandbox.h`) lets tests choose "no sandbox".
///
/// Threading: `available` probes once and caches the answer; both calls are
/// safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace orvane::platform {

/// What the program sees differently from the user.
struct SandboxPolicy {
  /// Existing folders replaced by an empty one and files by an empty file;
  /// a path that does not exist is left alone. Links in them are followed.
  std::vector<std::filesystem::path> emptied;
  /// Empty folders made inside the emptied places (never on the disk).
  std::vector<std::filesystem::path> made;
  /// Opened folders bound back read-write at a path inside an emptied place,
  /// after the emptying; the descriptor must stay open until the program starts.
  struct Bind {
    int folder_fd = -1;
    std::filesystem::path at;
  };
  std::vector<Bind> bound;
  /// The folder the program starts in, looked up inside its view.
  std::filesystem::path working_directory;
};

class Sandbox {
 public:
  virtual ~Sandbox() = default;

  /// Whether programs can be confined on this machine (the first call probes).
  virtual bool available() = 0;

  /// `spec` rewritten to start inside the sandbox under `policy`. Fails with the
  /// OS's error text when the program cannot be found or run ("No such file or
  /// directory"), so a failed start reads as it does without the sandbox.
  virtual Result<ProcessSpec> confine(const ProcessSpec& spec, const SandboxPolicy& policy) = 0;
};

/// This machine's sandbox.
Sandbox& system_sandbox();

}  // namespace orvane::platform
