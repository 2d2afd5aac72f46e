// The command table: one row per host command, grouped by concern, each naming
// its handler, how it runs and its argument keys.
#include "app/command_table.h"

#include "app/system_info.h"
#include "browser/browser_commands.h"
#include "commands/file_commands.h"
#include "commands/shell_command.h"
#include "commands/shell_runs.h"
#include "commands/workspace_export.h"
#include "credentials/commands.h"
#include "database/conversations.h"
#include "database/database.h"
#include "database/extract_cache.h"
#include "database/memory_chunks.h"
#include "database/settings.h"
#include "research/open_url.h"
#include "research/page_fetch.h"
#include "safety/command_risk.h"
#include "safety/upload_path.h"
#include "safety/workspace.h"
#include "updater/updater.h"
#include "desktop_control/displays.h"
#include "desktop_control/input_commands.h"
#include "vision/grounding.h"
#include "vision/read_text.h"
#include "vision/vlm.h"

namespace orvane::app {

std::vector<CommandSpec> command_table(const platform::HostSeams& seams) {
  // Rows given `seams` (or the browser's view of them) pass it to the handler first.
  // Sync rows are the quick ones that touch nothing that can wait; every row
  // that reads or writes the app's stores is serial; the rest run on the
  // blocking pool, so no command holds the window while it works.
  const browser::BrowserSystem browser = browser::browser_system(seams);
  return {
      command<&get_system_info>("get_system_info", Mode::Sync),
      command<&safety::assess_command>(seams, "assess_command", Mode::Sync, "command"),
      command<&safety::get_workspace_root>("get_workspace_root", Mode::Blocking),
      command<&research::open_url>(seams, "open_url", Mode::Blocking, "url"),
      command<&credentials::credentials_list>(seams, "credentials_list", Mode::Serial),
      command<&credentials::credentials_save>(seams, "credentials_save", Mode::Serial, "input"),
      command<&credentials::credentials_delete>(seams, "credentials_delete", Mode::Serial, "id"),
      command<&credentials::credentials_set_active>(seams, "credentials_set_active", Mode::Serial, "id"),
      command<&credentials::credentials_set_model>(seams, "credentials_set_model", Mode::Serial, "id", "model"),
      command<&credentials::credentials_reveal>(seams, "credentials_reveal", Mode::Serial, "id"),
      command<&credentials::credentials_secrets>(seams, "credentials_secrets", Mode::Serial),
      command<&credentials::session_token_save>(seams, "session_token_save", Mode::Serial, "accessToken", "refreshToken"),
      command<&credentials::session_token_load>(seams, "session_token_load", Mode::Serial),
      command<&credentials::session_token_clear>(seams, "session_token_clear", Mode::Serial),
      command<&database::db_save_conversation>("db_save_conversation", Mode::Serial, "id", "title", "model",
                                                "provider", "workspace"),
      command<&database::db_delete_conversation>("db_delete_conversation", Mode::Serial, "id"),
      command<&database::db_list_conversations>("db_list_conversations", Mode::Serial, "limit", "offset"),
      command<&database::db_save_message>("db_save_message", Mode::Serial, "id", "conversationId", "role", "content",
                                          "tokenCount", "toolCall", "toolResult"),
      command<&database::db_get_messages>("db_get_messages", Mode::Serial, "conversationId", "limit", "offset"),
      command<&database::db_memory_insert>("db_memory_insert", Mode::Serial, "id", "messageId", "conversationId", "role",
                                           "content", "tokenCount", "embedding"),
      command<&database::db_memory_search>("db_memory_search", Mode::Serial, "embedding", "limit"),
      command<&database::db_memory_status>("db_memory_status", Mode::Serial),
      command<&database::db_memory_has_chunks>("db_memory_has_chunks", Mode::Serial),
      command<&database::db_list_pending_messages>("db_list_pending_messages", Mode::Serial, "limit"),
      command<&database::db_search_messages_fts>("db_search_messages_fts", Mode::Serial, "query", "limit"),
      command<&database::db_get_setting>("db_get_setting", Mode::Serial, "key"),
      command<&database::db_set_setting>("db_set_setting", Mode::Serial, "key", "value"),
      command<&database::db_size>("db_size", Mode::Serial),
      command<&database::db_vacuum>("db_vacuum", Mode::Serial),
      command<&database::db_notice>("db_notice", Mode::Serial),
      command<&database::research_cache_get>("research_cache_get", Mode::Serial, "key"),
      command<&database::research_cache_put>("research_cache_put", Mode::Serial, "key", "sourceUrl", "kind", "title",
                                             "author", "published", "markdown", "excerpt"),
      command<&updater::check_for_updates>(seams, "check_for_updates", Mode::Blocking),
      command<&updater::get_app_version>("get_app_version", Mode::Sync),
      command<&updater::download_and_install_update>(seams, "download_and_install_update", Mode::Blocking),
      command<&research::research_fetch>(seams, "research_fetch", Mode::Blocking, "url"),
      command<&commands::export_workspace>(seams, "export_workspace", Mode::Blocking, "conversationId", "destination",
                                           "consentToken"),
      command<&commands::write_user_file_bytes>(seams, "write_user_file_bytes", Mode::Blocking, "path", "base64",
                                                "consentToken"),
      command<&commands::write_user_file>(seams, "write_user_file", Mode::Blocking, "path", "content", "consentToken"),
      command<&commands::list_directory>(seams, "list_directory", Mode::Blocking, "path"),
      command<&commands::write_file_content>(seams, "write_file_content", Mode::Blocking, "path", "content"),
      command<&commands::read_file>(seams, "read_file", Mode::Blocking, "path"),
      command<&commands::run_shell_command>(seams, "run_shell_command", Mode::Blocking, "command", "consentToken",
                                            "workingDirectory", "runId", "network", "onRealMachine"),
      command<&commands::cancel_shell_command>("cancel_shell_command", Mode::Sync, "runId"),
      command<&commands::sandbox_status>(seams, "sandbox_status", Mode::Blocking),
      command<&browser::browser_detect>(browser, "browser_detect", Mode::Blocking),
      command<&browser::browser_launch>(browser, "browser_launch", Mode::Blocking, "url"),
      command<&browser::browser_launch_profile>(browser, "browser_launch_profile", Mode::Blocking, "profileDirectory"),
      command<&browser::list_chrome_profiles>(browser, "list_chrome_profiles", Mode::Blocking),
      command<&browser::browser_status>(browser, "browser_status", Mode::Blocking),
      command<&browser::browser_check_endpoint>(browser, "browser_check_endpoint", Mode::Blocking, "port"),
      command<&browser::browser_profile_size>(browser, "browser_profile_size", Mode::Blocking),
      command<&browser::browser_prune_cache>(browser, "browser_prune_cache", Mode::Blocking),
      command<&safety::check_upload_path_command>(seams, "check_upload_path", Mode::Blocking, "path"),
      command<&desktop_control::get_screen_size>(seams, "get_screen_size", Mode::Blocking),
      command<&desktop_control::list_displays>(seams, "list_displays", Mode::Sync),
      command<&desktop_control::get_mouse_position>(seams, "get_mouse_position", Mode::Blocking),
      command<&desktop_control::simulate_mouse_click>(seams, "simulate_mouse_click", Mode::Blocking, "x", "y", "button"),
      command<&desktop_control::simulate_double_click>(seams, "simulate_double_click", Mode::Blocking, "x", "y"),
      command<&desktop_control::simulate_mouse_drag>(seams, "simulate_mouse_drag", Mode::Blocking, "fromX", "fromY", "toX",
                                                     "toY", "button"),
      command<&desktop_control::simulate_scroll>(seams, "simulate_scroll", Mode::Blocking, "amount", "horizontal"),
      command<&desktop_control::simulate_keyboard_input>(seams, "simulate_keyboard_input", Mode::Blocking, "text"),
      command<&desktop_control::simulate_key_press>(seams, "simulate_key_press", Mode::Blocking, "key"),
      command<&desktop_control::simulate_key_combination>(seams, "simulate_key_combination", Mode::Blocking, "keys"),
      command<&desktop_control::check_permissions>("check_permissions", Mode::Sync),
      command<&desktop_control::request_screen_recording_permission>("request_screen_recording_permission",
                                                                     Mode::Sync),
      command<&desktop_control::request_accessibility_permission>("request_accessibility_permission", Mode::Sync),
      command<&vision::vision_read_text>(seams, "vision_read_text", Mode::Blocking, "imageBase64"),
      command<&desktop_control::take_screenshot>(seams, "take_screenshot", Mode::Blocking, "displayId"),
      command<&vision::ground_target>(seams, "ground_target", Mode::Blocking, "target", "displayId"),
      command<&vision::vision_status>(seams, "vision_status", Mode::Blocking),
      command<&vision::vision_models_purge>(seams, "vision_models_purge", Mode::Blocking),
      command<&vision::download_vlm_model>("download_vlm_model", Mode::Async),
      command<&vision::vision_ask_vlm>("vision_ask_vlm", Mode::Blocking, "prompt", "imageBase64"),
  };
}

}  // namespace orvane::app
