#include "app/command_table.h"

#include "app/system_info.h"
#include "safety/command_risk.h"
#include "safety/workspace.h"

namespace orvane::app {

std::vector<CommandSpec> command_table() {
  return {
      command<&get_system_info>("get_system_info", Mode::Sync),
      command<&safety::assess_command>("assess_command", Mode::Sync, "command"),
      command<&safety::get_workspace_root>("get_workspace_root", Mode::Sync),
  };
}

}  // namespace orvane::app
