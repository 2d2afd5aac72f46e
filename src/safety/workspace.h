/// The workspace root: `workspaces` in the app-data folder, the root of every
/// project workspace. Created on every call, so a removed folder comes back.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace orvane::safety {

/// The root folder, created with missing parents, or a rendered SafetyError.
Result<std::filesystem::path> workspace_root();

}  // namespace orvane::safety
