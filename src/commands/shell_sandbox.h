/// What a program the agent runs may use: the sandbox policy of one
/// run_shell_command, built from what the run may use rather than from a list
/// of places to hide, the environment the program gets, and the notes a failed
/// run's reply gets when it met what the sandbox keeps from it.
///
/// A workspace step (consented or not) sees the system, the home's ordinary
/// folders and a few tool folders read-only, and its conversation's folder
/// read-write; it has the internet only when the user allowed it, and no desktop session.
/// A run on the real machine (always approved with its exact command and
/// folder) runs as the user: their files and sign-ins, network, desktop
/// session and environment; only the app's own data stays out of its reach.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file_system.h"
#include "platform/sandbox.h"
#include "safety/confined_location.h"

namespace orvane::commands {

/// The reply's stderr line when a step without network failed for want of it.
inline constexpr const char* kNoNetworkNote = "This step has no network, so it could not reach the internet.";

/// The bounds of a workspace step on a machine with `memory_bytes` of memory:
/// its private /tmp and home a fraction of the memory each, a number of
/// processes and a largest file far above what a build or an install needs.
platform::SandboxBounds step_bounds(std::uint64_t memory_bytes);

/// The credential places under the profile folder that exist: its top-level
/// entries the safety rules name (".ssh", ".aws", ... in any letter case), and
/// the private folders and files of safety/private_folders.h.
std::vector<std::filesystem::path> credential_places();

/// A policy and the folders it binds, which stay open until the program starts.
struct RunSandbox {
  platform::SandboxPolicy policy;
  std::vector<platform::Handle> kept;
  std::filesystem::path data_folder;
};

/// The policy for a program that starts in `place` (already entered and checked
/// as `opened`). A place in the workspace gets a workspace step's policy,
/// with the internet when `consented` (the user allowed this exact command);
/// a place in a user area gets the real machine's (`real_machine_sandbox`). A
/// folder that a link leads out of its conversation's folder is refused: the
/// program could not see it. So is every run once the app's data folder has
/// moved or been replaced since this process first saw it: the view would no
/// longer hide it.
Result<RunSandbox> run_sandbox(platform::FileSystem& files, const safety::ConfinedLocation& place,
                               const platform::Handle& opened, const std::filesystem::path& workspace_root,
                               bool consented);

/// The policy of a run on the real machine in `place` (a user folder, or its
/// conversation's folder in the workspace): the whole machine as the user has
/// it, the host's network, and programs it detaches run on after it; the app's
/// data folder (with the workspace's other conversations) is empty, by any path.
Result<RunSandbox> real_machine_sandbox(platform::FileSystem& files, const safety::ConfinedLocation& place,
                                        const platform::Handle& opened, const std::filesystem::path& workspace_root);

/// The host's proxy and certificate settings that are set, "NAME=value" each:
/// every program with the network gets them, so it reaches out the way the
/// user's own programs do.
std::vector<std::string> network_settings();

/// The program's whole environment. A run on the real machine gets the host's
/// environment unchanged, as a program the user started in a terminal; a
/// workspace step a fixed set of the host's variables (never its keys or
/// tokens), and the network settings when it has the network.
std::vector<std::string> program_environment(bool real_machine, bool networked);

/// Lines for the start of a failed run's stderr: that the step had no network
/// when its output shows a name lookup or connection that found none, which
/// bound a workspace step met when its output shows the error it makes, and
/// that the sandbox hides the first hidden place the program failed to reach:
/// a path inside it on a line that says it was missing or refused, never a
/// path merely quoted (a mount point in git's message).
std::vector<std::string> sandbox_notes(const RunSandbox& run, std::string_view output);

}  // namespace orvane::commands
