/// What a program the agent runs may use: the sandbox policy of one
/// run_shell_command, built from what the run may use rather than from a list
/// of places to hide, the environment the program gets, and the notes a failed
/// run's reply gets when it met what the sandbox keeps from it.
///
/// A workspace step (consented or not) sees the system, the home's ordinary
/// folders and a few tool folders read-only, and its conversation's folder
/// read-write; it has the internet only when the user allowed it, and no desktop session.
/// A consented run in a user folder sees the machine as the user has it, but
/// never the app's data, nor a credential place its command does not name.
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
/// a place in a user area gets the policy of a consented run there, which
/// shows the credential places that `words` or the folder name. A folder that
/// a link leads out of its conversation's folder is refused: the program could
/// not see it. So is every run once the app's data folder has moved or been
/// replaced since this process first saw it: the view would no longer hide it.
Result<RunSandbox> run_sandbox(platform::FileSystem& files, const safety::ConfinedLocation& place,
                               const platform::Handle& opened, const std::filesystem::path& workspace_root,
                               bool consented, const std::vector<std::string>& words);

/// The program's whole environment: a fixed set of the host's variables (never
/// its keys or tokens); a run in a user folder also gets the desktop session's.
std::vector<std::string> program_environment(bool in_user_folder);

/// Lines for the start of a failed run's stderr: that the step had no network
/// when its output shows a name lookup or connection that found none, which
/// bound a workspace step met when its output shows the error it makes, and
/// that the sandbox hides the first hidden place its output names.
std::vector<std::string> sandbox_notes(const RunSandbox& run, std::string_view output);

}  // namespace orvane::commands
