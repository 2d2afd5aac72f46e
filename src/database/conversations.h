/// Conversation and message commands: saving, listing and soft deletion of
/// conversations, saving and paging messages, and the full-text message search.
/// Every write is an upsert keyed by id and marks its row dirty; a REPLACE would
/// delete a conversation's messages through the cascade, so none is used.
#pragma once

#include <cstdint>
#include <string>

#include "database/sqlite.h"
#include "router/router.h"

namespace orvane::database {

/// Columns of a `MessageRow`, in reply order, for "SELECT <columns> FROM messages m".
inline constexpr const char* kMessageRowColumns =
    "m.id, m.conversation_id, m.role, m.content, m.created_at, m.token_count, m.tool_call, m.tool_result, "
    "m.server_id, m.synced_at, m.dirty";

/// Reads the current row of a statement selecting `kMessageRowColumns` as a `MessageRow`.
Result<json> read_message_row(const Statement& stmt);

/// Collects every row of a statement selecting `kMessageRowColumns`; errors are
/// rendered with `read_failure` (stepping) or `collect_failure` (a bad field).
Reply collect_message_rows(Statement& stmt, std::string_view read_failure, std::string_view collect_failure);

/// A limit below 1 becomes 1, one above `max` becomes `max`.
inline int64_t clamp_limit(int64_t limit, int64_t max) { return limit < 1 ? 1 : (limit > max ? max : limit); }

/// Command `db_save_conversation`: creates the conversation or updates (and revives) it.
Reply db_save_conversation(std::string id, std::string title, std::string model, std::string provider,
                           std::string workspace);

/// Command `db_delete_conversation`: marks a live conversation deleted; answers whether one was.
Reply db_delete_conversation(std::string id);

/// Command `db_list_conversations`: live conversations, most recently updated first.
Reply db_list_conversations(int64_t limit, int64_t offset);

/// Command `db_save_message`: upserts a message and refreshes its conversation.
Reply db_save_message(std::string id, std::string conversation_id, std::string role, std::string content,
                      int64_t token_count, std::string tool_call, std::string tool_result);

/// Command `db_get_messages`: one conversation's messages, oldest first.
Reply db_get_messages(std::string conversation_id, int64_t limit, int64_t offset);

/// The FTS5 match expression for a user query: the whole query as one phrase.
std::string fts_phrase(std::string_view query);

/// Command `db_search_messages_fts`: messages whose content holds the query as a phrase, best first.
Reply db_search_messages_fts(std::string query, int64_t limit);

}  // namespace orvane::database
