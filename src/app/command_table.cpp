#include "app/command_table.h"

#include "app/system_info.h"

namespace orvane::app {

std::vector<CommandSpec> command_table() {
  return {
      command<&get_system_info>("get_system_info", Mode::Sync),
  };
}

}  // namespace orvane::app
