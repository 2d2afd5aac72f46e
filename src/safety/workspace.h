/// The workspace root: `workspaces` in the app-data folder, the root of every
/// project workspace. Created on every call, so a removed folder comes back.
/// The workspace rule turns a path from the page into a path under that root.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "router/router.h"

namespace orvane::safety {

/// The root folder, created with missing parents, or a rendered SafetyError.
Result<std::filesystem::path> workspace_root();

/// A page path as a path under the workspace root (not link-resolved), or a rendered SafetyError.
Result<std::filesystem::path> resolve_workspace_path(std::string_view path);

/// Command `get_workspace_root`: the root's display text as a JSON string.
Reply get_workspace_root();

}  // namespace orvane::safety
