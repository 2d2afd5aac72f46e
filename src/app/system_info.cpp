// get_system_info: the OS, architecture and family this host was built for,
// and the workspace root.
#include "app/system_info.h"

#include "safety/workspace.h"

namespace orvane::app {

Reply get_system_info() {
  auto root = safety::workspace_root();
  if (!root.ok()) return root.error();
  json info = json::object();
#if defined(_WIN32)
  info["os"] = "windows";
  info["arch"] = "x86_64";
  info["family"] = "windows";
#else
  info["os"] = "linux";
  info["arch"] = "x86_64";
  info["family"] = "unix";
#endif
  info["workspace_root"] = root->string();
  return info;
}

}  // namespace orvane::app
