/// What a program the agent runs may see: the sandbox policy of one
/// run_shell_command. The app's data folder is empty but for the conversation
/// workspace the command runs in; without the user's consent to the exact
/// command, the user's credential places are empty too.
#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"
#include "platform/file_system.h"
#include "platform/sandbox.h"
#include "safety/confined_location.h"

namespace orvane::commands {

/// The credential places under the profile folder that exist: its top-level
/// entries the safety rules name (".ssh", ".aws", ... in any letter case), and
/// the private folders the upload check refuses (browser profiles, keyrings,
/// the password store).
std::vector<std::filesystem::path> credential_places();

/// A policy and the folders it binds, which stay open until the program starts.
struct RunSandbox {
  platform::SandboxPolicy policy;
  std::vector<platform::Handle> kept;
};

/// The policy for a program that starts in `place` (already entered and checked
/// as `opened`). `consented`: the user approved this exact command text. A
/// folder that a link leads out of its conversation's folder is refused: the
/// program could not see it.
Result<RunSandbox> run_sandbox(platform::FileSystem& files, const safety::ConfinedLocation& place,
                               const platform::Handle& opened, const std::filesystem::path& workspace_root,
                               bool consented);

}  // namespace orvane::commands
