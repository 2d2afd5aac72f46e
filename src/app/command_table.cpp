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

std::vector<CommandSpec> command_table() {
  return {
      command<&get_system_info>("get_system_info", Mode::Sync),
      command<&safety::assess_command>("assess_command", Mode::Sync, "command"),
      command<&safety::get_workspace_root>("get_workspace_root", Mode::Sync),
      command<&research::open_url>("open_url", Mode::Sync, "url"),
      command<&credentials::credentials_list>("credentials_list", Mode::Sync),
      command<&credentials::credentials_save>("credentials_save", Mode::Sync, "input"),
      command<&credentials::credentials_delete>("credentials_delete", Mode::Sync, "id"),
      command<&credentials::credentials_set_active>("credentials_set_active", Mode::Sync, "id"),
      command<&credentials::credentials_set_model>("credentials_set_model", Mode::Sync, "id", "model"),
      command<&credentials::credentials_reveal>("credentials_reveal", Mode::Sync, "id"),
      command<&credentials::session_token_save>("session_token_save", Mode::Sync, "accessToken", "refreshToken"),
      command<&credentials::session_token_load>("session_token_load", Mode::Sync),
      command<&credentials::session_token_clear>("session_token_clear", Mode::Sync),
      command<&database::db_save_conversation>("db_save_conversation", Mode::Sync, "id", "title", "model",
                                                "provider", "workspace"),
      command<&database::db_delete_conversation>("db_delete_conversation", Mode::Sync, "id"),
      command<&database::db_list_conversations>("db_list_conversations", Mode::Sync, "limit", "offset"),
      command<&database::db_save_message>("db_save_message", Mode::Sync, "id", "conversationId", "role", "content",
                                          "tokenCount", "toolCall", "toolResult"),
      command<&database::db_get_messages>("db_get_messages", Mode::Sync, "conversationId", "limit", "offset"),
      command<&database::db_memory_insert>("db_memory_insert", Mode::Sync, "id", "messageId", "conversationId", "role",
                                           "content", "tokenCount", "embedding"),
      command<&database::db_memory_search>("db_memory_search", Mode::Sync, "embedding", "limit"),
      command<&database::db_memory_status>("db_memory_status", Mode::Sync),
      command<&database::db_list_pending_messages>("db_list_pending_messages", Mode::Sync, "limit"),
      command<&database::db_search_messages_fts>("db_search_messages_fts", Mode::Sync, "query", "limit"),
      command<&database::db_get_setting>("db_get_setting", Mode::Sync, "key"),
      command<&database::db_set_setting>("db_set_setting", Mode::Sync, "key", "value"),
      command<&database::db_size>("db_size", Mode::Sync),
      command<&database::db_vacuum>("db_vacuum", Mode::Sync),
      command<&database::research_cache_get>("research_cache_get", Mode::Sync, "key"),
      command<&database::research_cache_put>("research_cache_put", Mode::Sync, "key", "sourceUrl", "kind", "title",
                                             "author", "published", "markdown", "excerpt"),
      command<&updater::check_for_updates>("check_for_updates", Mode::Blocking),
      command<&updater::get_app_version>("get_app_version", Mode::Sync),
      command<&updater::download_and_install_update>("download_and_install_update", Mode::Blocking),
      command<&research::research_fetch>("research_fetch", Mode::Blocking, "url"),
      command<&commands::export_workspace>("export_workspace", Mode::Async, "conversationId", "destination",
                                           "consentToken"),
      command<&commands::write_user_file_bytes>("write_user_file_bytes", Mode::Blocking, "path", "base64",
                                                "consentToken"),
      command<&commands::write_user_file>("write_user_file", Mode::Blocking, "path", "content", "consentToken"),
      command<&commands::list_directory>("list_directory", Mode::Blocking, "path"),
      command<&commands::write_file_content>("write_file_content", Mode::Blocking, "path", "content"),
      command<&commands::read_file>("read_file", Mode::Blocking, "path"),
      command<&commands::run_shell_command>("run_shell_command", Mode::Blocking, "command", "consentToken",
                                            "workingDirectory", "runId"),
      command<&commands::cancel_shell_command>("cancel_shell_command", Mode::Sync, "runId"),
      command<&commands::sandbox_status>("sandbox_status", Mode::Sync),
      command<&browser::browser_detect>("browser_detect", Mode::Sync),
      command<&browser::browser_launch>("browser_launch", Mode::Sync, "url"),
      command<&browser::browser_launch_profile>("browser_launch_profile", Mode::Sync, "profileDirectory"),
      command<&browser::list_chrome_profiles>("list_chrome_profiles", Mode::Sync),
      command<&browser::browser_status>("browser_status", Mode::Blocking),
      command<&browser::browser_check_endpoint>("browser_check_endpoint", Mode::Blocking, "port"),
      command<&browser::browser_profile_size>("browser_profile_size", Mode::Sync),
      command<&browser::browser_prune_cache>("browser_prune_cache", Mode::Sync),
      command<&safety::check_upload_path_command>("check_upload_path", Mode::Async, "path"),
      command<&desktop_control::get_screen_size>("get_screen_size", Mode::Sync),
      command<&desktop_control::list_displays>("list_displays", Mode::Sync),
      command<&desktop_control::get_mouse_position>("get_mouse_position", Mode::Sync),
      command<&desktop_control::simulate_mouse_click>("simulate_mouse_click", Mode::Sync, "x", "y", "button"),
      command<&desktop_control::simulate_double_click>("simulate_double_click", Mode::Sync, "x", "y"),
      command<&desktop_control::simulate_mouse_drag>("simulate_mouse_drag", Mode::Sync, "fromX", "fromY", "toX",
                                                     "toY", "button"),
      command<&desktop_control::simulate_scroll>("simulate_scroll", Mode::Sync, "amount", "horizontal"),
      command<&desktop_control::simulate_keyboard_input>("simulate_keyboard_input", Mode::Sync, "text"),
      command<&desktop_control::simulate_key_press>("simulate_key_press", Mode::Sync, "key"),
      command<&desktop_control::simulate_key_combination>("simulate_key_combination", Mode::Sync, "keys"),
      command<&desktop_control::check_permissions>("check_permissions", Mode::Sync),
      command<&desktop_control::request_screen_recording_permission>("request_screen_recording_permission",
                                                                     Mode::Sync),
      command<&desktop_control::request_accessibility_permission>("request_accessibility_permission", Mode::Sync),
      command<&vision::vision_read_text>("vision_read_text", Mode::Blocking, "imageBase64"),
      command<&desktop_control::take_screenshot>("take_screenshot", Mode::Blocking, "displayId"),
      command<&vision::ground_target>("ground_target", Mode::Blocking, "target", "displayId"),
      command<&vision::vision_status>("vision_status", Mode::Sync),
      command<&vision::vision_models_purge>("vision_models_purge", Mode::Sync),
      command<&vision::download_vlm_model>("download_vlm_model", Mode::Async),
      command<&vision::vision_ask_vlm>("vision_ask_vlm", Mode::Blocking, "prompt", "imageBase64"),
  };
}

}  // namespace orvane::app
