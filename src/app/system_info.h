/// `get_system_info`: the platform this host runs on and the workspace root.
#pragma once

#include "router/router.h"

namespace orvane::app {

/// Replies {os, arch, family, workspace_root} for the running platform.
Reply get_system_info();

}  // namespace orvane::app
