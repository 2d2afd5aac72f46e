/// The one table of host commands, in the router's order. A command appears
/// here only once its code exists; other names answer "command {} not found".
#pragma once

#include <vector>

#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::app {

/// Every command the page can call, its handlers bound to `seams`.
std::vector<CommandSpec> command_table(const platform::HostSeams& seams);

}  // namespace orvane::app
