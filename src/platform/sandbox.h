/// The sandbox seam: rewrites a `ProcessSpec` so the program starts in a view
/// built from what its run may use, never from a list of places to hide. The
/// Linux backend (`linux/bwrap_sandbox.cpp`) uses bubblewrap, with slirp4netns for a
/// user-mode network; the fake (`fake/fake_sandbox.h`) lets tests choose "no
/// sandbox" and read the policy a command asked for.
///
/// Threading: `available` probes once and caches the answer; both calls are
/// safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace orvane::platform {

/// What a program sees of the machine.
enum class SandboxView {
  /// The system folders read-only, private /tmp, /dev and /proc, and of the
  /// home only its ordinary (non-dot) entries and `home_tools`, read-only.
  Workspace,
  /// Everything as the user has it, the desktop session and devices included,
  /// with the hidden places empty and every folder that holds one kept in place.
  WholeMachine,
};

/// Which network the program has.
enum class SandboxNetwork {
  None,      // loopback of its own only
  Internet,  // a user-mode network that reaches out but not this computer's loopback
  Host,      // the user's own
};

/// How much a Workspace program may take of the machine; 0 leaves that bound off.
struct SandboxBounds {
  /// Each of its private /tmp, /var/tmp and home holds at most this much.
  std::uint64_t private_bytes = 0;
  /// Processes (threads count) it may have at once.
  std::uint64_t processes = 0;
  /// The largest file it may write; a bigger write fails with EFBIG.
  std::uint64_t file_bytes = 0;
};

/// What a program may use.
struct SandboxPolicy {
  SandboxView view = SandboxView::Workspace;
  SandboxNetwork network = SandboxNetwork::None;
  /// Everything it starts ends when it ends (its own process tree).
  bool ends_with_run = true;
  /// The profile folder the view is built around.
  std::filesystem::path home;
  /// Below `home`: tool folders shown read-only in the Workspace view.
  std::vector<std::filesystem::path> home_tools;
  /// Places that do not exist for the program, wherever the view would show
  /// them: an entry of the home is left out, a deeper folder is empty and a
  /// deeper file reads empty. Links in them are followed.
  std::vector<std::filesystem::path> hidden;
  /// Opened folders bound read-write at their real place, after everything else;
  /// the descriptor must stay open until the program starts.
  struct Bind {
    int folder_fd = -1;
    std::filesystem::path at;
  };
  std::vector<Bind> bound;
  /// Empty folders made in the view (never on the disk).
  std::vector<std::filesystem::path> made;
  /// The folder the program starts in, looked up inside its view.
  std::filesystem::path working_directory;
  /// Workspace view only: what the program may take of the machine.
  SandboxBounds bounds;
};

/// The identity a Workspace program runs as when the host runs as root, so it
/// sees no more than under a plain user: no account has it, so no file and no
/// process of the machine belongs to it but the `bound` folders, handed to it.
inline constexpr unsigned kStepIdentity = 2147000000;

class Sandbox {
 public:
  virtual ~Sandbox() = default;

  /// Whether programs can be confined on this machine, network helper included
  /// (the first call probes).
  virtual bool available() = 0;

  /// The same program rewritten to start inside the sandbox under `policy`; the
  /// environment it was given is what the program gets. Fails with the OS's error text when
  /// the program cannot be found or run ("No such file or directory"), so a
  /// failed start reads as it does without the sandbox.
  virtual Result<ProcessSpec> confine(const ProcessSpec& spec, const SandboxPolicy& policy) = 0;
};

/// This machine's sandbox.
Sandbox& system_sandbox();

}  // namespace orvane::platform
