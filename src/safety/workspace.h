/// The workspace root: `workspaces` in the app-data folder, the root of every
/// project workspace. Created on every call, so a removed folder comes back.
/// The workspace rule turns a path from the page into a path in one
/// conversation's folder under that root, confined there for the disk work
/// that follows. The page names the conversation by the path's first name.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/file_system.h"
#include "router/router.h"
#include "safety/confined_location.h"

namespace orvane::safety {

/// How a refusal ends for a workspace path that leads out of the folder of the
/// conversation it names (its first name below the root), as written or via a link.
inline constexpr const char* kOutsideConversation = "leads outside this conversation's folder";

/// The root folder, created with missing parents, or a rendered SafetyError.
Result<std::filesystem::path> workspace_root();

/// A page path passed by the workspace rule and confined to the workspace root:
/// the text trimmed once, the root made and opened once. `full` is the path
/// under the root as written (not link-resolved), `shown` the trimmed text.
/// A refusal is a rendered SafetyError.
Result<ConfinedLocation> confine_workspace_path(platform::FileSystem& files, std::string_view path);

/// The same below `root`, which `workspace_root` has already made.
Result<ConfinedLocation> confine_workspace_path(platform::FileSystem& files, std::string_view path,
                                                const std::filesystem::path& root);

/// The workspace root itself (made by `workspace_root`), confined and shown as its own path.
Result<ConfinedLocation> confine_workspace_root(platform::FileSystem& files, const std::filesystem::path& root);

/// Command `get_workspace_root`: the root's display text as a JSON string.
Reply get_workspace_root();

}  // namespace orvane::safety
