#include "app/command_table.h"

#include "app/system_info.h"
#include "credentials/commands.h"
#include "safety/command_risk.h"
#include "safety/workspace.h"

namespace orvane::app {

std::vector<CommandSpec> command_table() {
  return {
      command<&get_system_info>("get_system_info", Mode::Sync),
      command<&safety::assess_command>("assess_command", Mode::Sync, "command"),
      command<&safety::get_workspace_root>("get_workspace_root", Mode::Sync),
      command<&credentials::credentials_list>("credentials_list", Mode::Sync),
      command<&credentials::credentials_save>("credentials_save", Mode::Sync, "input"),
      command<&credentials::credentials_delete>("credentials_delete", Mode::Sync, "id"),
      command<&credentials::credentials_set_active>("credentials_set_active", Mode::Sync, "id"),
      command<&credentials::credentials_set_model>("credentials_set_model", Mode::Sync, "id", "model"),
      command<&credentials::credentials_reveal>("credentials_reveal", Mode::Sync, "id"),
      command<&credentials::session_token_save>("session_token_save", Mode::Sync, "accessToken", "refreshToken"),
      command<&credentials::session_token_load>("session_token_load", Mode::Sync),
      command<&credentials::session_token_clear>("session_token_clear", Mode::Sync),
  };
}

}  // namespace orvane::app
