#include "safety/workspace.h"

#include "core/app_data.h"
#include "safety/safety_error.h"

namespace orvane::safety {

Result<std::filesystem::path> workspace_root() {
  auto app = app_data_path();
  if (!app) return safety_error(SafetyKind::InvalidRequest, kNoLocalDataDir);
  auto root = *app / "workspaces";
  auto made = create_dirs(root, 0700);
  if (!made.ok()) {
    return safety_error(SafetyKind::InvalidRequest, "could not create the workspace directory: " + made.error().message);
  }
  return root;
}

}  // namespace orvane::safety
