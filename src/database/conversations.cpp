// The conversation and message commands, and the full-text search over messages.
#include "database/conversations.h"

#include <array>
#include <optional>
#include <string>

#include "core/unicode.h"
#include "database/database.h"
#include "platform/clock.h"

namespace orvane::database {

namespace {

constexpr int64_t kMaxConversationPage = 500;
constexpr int64_t kMaxMessagePage = 1000;
constexpr int64_t kMaxSearchHits = 100;
constexpr size_t kMaxConversationId = 128;
constexpr size_t kMaxMessageContent = 500'000;

int64_t now() { return static_cast<int64_t>(platform::now_ms()); }

// Reads columns 0..N-1 into an object under `keys`; integer columns where marked.
template <size_t N>
Result<json> read_row(const Statement& stmt, const std::array<const char*, N>& keys,
                      const std::array<bool, N>& is_integer) {
  json row = json::object();
  for (size_t i = 0; i < N; ++i) {
    int col = static_cast<int>(i);
    if (is_integer[i]) {
      auto value = stmt.integer(col);
      if (!value.ok()) return value.error();
      row[keys[i]] = *value;
    } else {
      auto value = stmt.text(col);
      if (!value.ok()) return value.error();
      row[keys[i]] = std::move(value).value();
    }
  }
  return row;
}

Result<json> read_conversation_row(const Statement& stmt) {
  static constexpr std::array<const char*, 12> kKeys = {
      "id",       "title",         "created_at", "updated_at", "summary",   "model",
      "provider", "message_count", "workspace",  "server_id",  "synced_at", "dirty"};
  static constexpr std::array<bool, 12> kIsInteger = {false, false, true,  true,  false, false,
                                                      false, true,  false, false, true,  true};
  return read_row(stmt, kKeys, kIsInteger);
}

bool is_message_role(std::string_view role) {
  return role == "user" || role == "assistant" || role == "system" || role == "tool";
}

}  // namespace

Result<json> read_message_row(const Statement& stmt) {
  static constexpr std::array<const char*, 11> kKeys = {"id",          "conversation_id", "role",     "content",
                                                         "created_at",  "token_count",     "tool_call",
                                                         "tool_result", "server_id",       "synced_at", "dirty"};
  static constexpr std::array<bool, 11> kIsInteger = {false, false, false, false, true, true,
                                                      false, false, false, true,  true};
  return read_row(stmt, kKeys, kIsInteger);
}

Reply collect_message_rows(Statement& stmt, std::string_view read_failure, std::string_view collect_failure) {
  json rows = json::array();
  for (;;) {
    auto more = stmt.step();
    if (!more.ok()) return with_prefix(read_failure, more.error());
    if (!*more) return rows;
    auto row = read_message_row(stmt);
    if (!row.ok()) return with_prefix(collect_failure, row.error());
    rows.push_back(std::move(row).value());
  }
}

Reply db_save_conversation(std::string id, std::string title, std::string model, std::string provider,
                           std::string workspace) {
  if (id.empty() || id.size() > kMaxConversationId) return make_error("conversation id must be 1–128 chars");
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  auto stmt = Statement::prepare(*conn, R"sql(
    INSERT INTO conversations (id, title, created_at, updated_at, model, provider, workspace, deleted_at, dirty)
    VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, 0, 1)
    ON CONFLICT(id) DO UPDATE SET
      title = excluded.title, model = excluded.model, provider = excluded.provider,
      updated_at = excluded.updated_at, deleted_at = 0, dirty = 1)sql");
  if (!stmt.ok()) return with_prefix("cannot save conversation: ", stmt.error());
  stmt->bind(1, id);
  stmt->bind(2, title);
  stmt->bind(3, now());
  stmt->bind(4, model);
  stmt->bind(5, provider);
  stmt->bind(6, workspace);
  auto saved = stmt->run();
  if (!saved.ok()) return with_prefix("cannot save conversation: ", saved.error());
  return json(nullptr);
}

Reply db_delete_conversation(std::string id) {
  if (id.empty()) return make_error("conversation id is required");
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  auto stmt = Statement::prepare(
      *conn, "UPDATE conversations SET deleted_at = ?2, updated_at = ?2, dirty = 1 WHERE id = ?1 AND deleted_at = 0");
  if (!stmt.ok()) return with_prefix("cannot delete conversation: ", stmt.error());
  stmt->bind(1, id);
  stmt->bind(2, now());
  auto deleted = stmt->run();
  if (!deleted.ok()) return with_prefix("cannot delete conversation: ", deleted.error());
  return json(conn->changes() > 0);
}

Reply db_list_conversations(int64_t limit, int64_t offset) {
  auto conn = read_database();
  if (!conn.ok()) return conn.error();
  // Conversations updated in the same millisecond: the later-created one first.
  auto stmt = Statement::prepare(*conn, R"sql(
    SELECT id, title, created_at, updated_at, summary, model, provider, message_count, workspace,
           server_id, synced_at, dirty
    FROM conversations WHERE deleted_at = 0
    ORDER BY updated_at DESC, rowid DESC LIMIT ?1 OFFSET ?2)sql");
  if (!stmt.ok()) return with_prefix("cannot prepare conversation query: ", stmt.error());
  stmt->bind(1, clamp_limit(limit, kMaxConversationPage));
  stmt->bind(2, offset < 0 ? int64_t{0} : offset);
  json rows = json::array();
  for (;;) {
    auto more = stmt->step();
    if (!more.ok()) return with_prefix("cannot list conversations: ", more.error());
    if (!*more) return rows;
    auto row = read_conversation_row(*stmt);
    if (!row.ok()) return with_prefix("cannot read conversations: ", row.error());
    rows.push_back(std::move(row).value());
  }
}

Reply db_save_message(std::string id, std::string conversation_id, std::string role, std::string content,
                      int64_t token_count, std::string tool_call, std::string tool_result) {
  if (id.empty() || conversation_id.empty()) return make_error("message and conversation ids are required");
  if (!is_message_role(role)) return make_error("unknown message role");
  if (content.size() > kMaxMessageContent) return make_error("message content exceeds 500KB");
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  int64_t t = now();

  // One write transaction for the row and its conversation: one commit, one
  // log sync. The count moves by one when the row is new; a saved-again row
  // changes no conversation's count.
  auto begun = conn->exec("BEGIN IMMEDIATE");
  if (!begun.ok()) return with_prefix("cannot save message: ", begun.error());
  auto existing = Statement::prepare(*conn, "SELECT 1 FROM messages WHERE id = ?1");
  if (!existing.ok()) return with_prefix("cannot save message: ", existing.error());
  existing->bind(1, id);
  auto found = existing->step();
  if (!found.ok()) return with_prefix("cannot save message: ", found.error());
  const int64_t added = *found ? 0 : 1;

  auto upsert = Statement::prepare(*conn, R"sql(
    INSERT INTO messages (id, conversation_id, role, content, created_at, token_count, tool_call, tool_result, dirty)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)
    ON CONFLICT(id) DO UPDATE SET
      role = excluded.role, content = excluded.content, token_count = excluded.token_count,
      tool_call = excluded.tool_call, tool_result = excluded.tool_result, dirty = 1)sql");
  if (!upsert.ok()) return with_prefix("cannot save message: ", upsert.error());
  upsert->bind(1, id);
  upsert->bind(2, conversation_id);
  upsert->bind(3, role);
  upsert->bind(4, content);
  upsert->bind(5, t);
  upsert->bind(6, token_count);
  upsert->bind(7, tool_call);
  upsert->bind(8, tool_result);
  auto saved = upsert->run();
  if (!saved.ok()) return with_prefix("cannot save message: ", saved.error());

  auto touch = Statement::prepare(*conn, R"sql(
    UPDATE conversations SET updated_at = ?2, dirty = 1, message_count = message_count + ?3 WHERE id = ?1)sql");
  Status touched = touch.ok() ? Status(ok_status()) : Status(touch.error());
  if (touched.ok()) {
    touch->bind(1, conversation_id);
    touch->bind(2, t);
    touch->bind(3, added);
    touched = touch->run();
  }
  // The message row stays saved when only its conversation could not be
  // updated, unless the engine already undid the whole transaction.
  if (sqlite3_get_autocommit(conn->get()) != 0) {
    return with_prefix("cannot save message: ", touched.ok() ? make_error("transaction ended early") : touched.error());
  }
  auto committed = conn->exec("COMMIT");
  if (!committed.ok()) return with_prefix("cannot save message: ", committed.error());
  if (!touched.ok()) return with_prefix("cannot update conversation: ", touched.error());
  return json(nullptr);
}

Reply db_get_messages(std::string conversation_id, int64_t limit, int64_t offset) {
  auto conn = read_database();
  if (!conn.ok()) return conn.error();
  // Messages saved in the same millisecond keep the order they were saved in.
  std::string sql = std::string("SELECT ") + kMessageRowColumns +
                    " FROM messages m WHERE m.conversation_id = ?1"
                    " ORDER BY m.created_at, m.rowid LIMIT ?2 OFFSET ?3";
  auto stmt = Statement::prepare(*conn, sql.c_str());
  if (!stmt.ok()) return with_prefix("cannot prepare message query: ", stmt.error());
  stmt->bind(1, conversation_id);
  stmt->bind(2, clamp_limit(limit, kMaxMessagePage));
  stmt->bind(3, offset < 0 ? int64_t{0} : offset);
  return collect_message_rows(*stmt, "cannot read messages: ", "cannot collect messages: ");
}

std::string fts_phrase(std::string_view query) {
  // One FTS5 string: every double quote doubled, the whole wrapped in quotes.
  // Inside a string FTS5 treats operators, columns and "*" as plain text.
  // FTS5 reads the expression as a C string, so a NUL would end it inside the
  // quotes; the tokenizer splits words at a NUL as at a space, so a space
  // stands in for it and the phrase means the same.
  std::string phrase;
  phrase.reserve(query.size() + 2);
  phrase.push_back('"');
  for (char c : query) {
    if (c == '"') phrase.push_back('"');
    phrase.push_back(c == '\0' ? ' ' : c);
  }
  phrase.push_back('"');
  return phrase;
}

namespace {

// The best entries are taken inside the full-text index (bm25 rank, then
// rowid) and only those few messages are read, by rowid, instead of joining
// every match before the cut.
constexpr const char* kTopEntries =
    "SELECT rowid, rank FROM messages_fts WHERE messages_fts MATCH ?1 ORDER BY rank, rowid LIMIT ?2";
constexpr const char* kMessageAtRowid =
    "SELECT id, conversation_id, role, content, created_at FROM messages WHERE rowid = ?1";

// Every match joined, then cut: what the search means, used when an index
// entry has no message row, so the answer never shrinks because of one.
constexpr const char* kJoinThenCut = R"sql(
    SELECT m.id, m.conversation_id, m.role, m.content, m.created_at, f.rank
    FROM messages_fts AS f JOIN messages AS m ON m.rowid = f.rowid
    WHERE messages_fts MATCH ?1
    ORDER BY f.rank, m.rowid LIMIT ?2)sql";

json empty_hits(int64_t limit) {
  json hits = json::array();
  hits.get_ref<json::array_t&>().reserve(static_cast<size_t>(limit));
  return hits;
}

// Appends the message in columns 0-4 of `row` with its rank. The fields go
// straight into the object's storage: the keys are fixed and distinct.
Status append_hit(json& hits, const Statement& row, double rank) {
  auto& fields = hits.get_ref<json::array_t&>().emplace_back(json::value_t::object).get_ref<json::object_t&>();
  fields.reserve(6);
  static constexpr std::array<const char*, 4> kTextKeys = {"id", "conversation_id", "role", "content"};
  for (int col = 0; col < 4; ++col) {
    auto text = row.text(col);
    if (!text.ok()) return with_prefix("cannot collect message hits: ", text.error());
    fields.emplace_back(kTextKeys[col], std::move(text).value());
  }
  auto created = row.integer(4);
  if (!created.ok()) return with_prefix("cannot collect message hits: ", created.error());
  fields.emplace_back("created_at", *created);
  fields.emplace_back("rank", rank);
  return ok_status();
}

// The top entries, then their messages; nullopt when an entry has no message row.
Result<std::optional<json>> top_hits_first(const Connection& conn, const std::string& phrase, int64_t limit) {
  auto top = Statement::prepare(conn, kTopEntries);
  if (!top.ok()) return with_prefix("cannot prepare message search: ", top.error());
  auto message = Statement::prepare(conn, kMessageAtRowid);
  if (!message.ok()) return with_prefix("cannot prepare message search: ", message.error());
  top->bind(1, phrase);
  top->bind(2, limit);
  json hits = empty_hits(limit);
  for (;;) {
    auto more = top->step();
    if (!more.ok()) return with_prefix("message search failed: ", more.error());
    if (!*more) return std::optional<json>(std::move(hits));
    auto rowid = top->integer(0);
    if (!rowid.ok()) return with_prefix("cannot collect message hits: ", rowid.error());
    auto rank = top->real(1);
    if (!rank.ok()) return with_prefix("cannot collect message hits: ", rank.error());
    message->reset();
    message->bind(1, *rowid);
    auto found = message->step();
    if (!found.ok()) return with_prefix("message search failed: ", found.error());
    if (!*found) return std::optional<json>();
    ORVANE_TRY(append_hit(hits, *message, *rank));
  }
}

Result<json> join_then_cut(const Connection& conn, const std::string& phrase, int64_t limit) {
  auto stmt = Statement::prepare(conn, kJoinThenCut);
  if (!stmt.ok()) return with_prefix("cannot prepare message search: ", stmt.error());
  stmt->bind(1, phrase);
  stmt->bind(2, limit);
  json hits = empty_hits(limit);
  for (;;) {
    auto more = stmt->step();
    if (!more.ok()) return with_prefix("message search failed: ", more.error());
    if (!*more) return hits;
    auto rank = stmt->real(5);
    if (!rank.ok()) return with_prefix("cannot collect message hits: ", rank.error());
    ORVANE_TRY(append_hit(hits, *stmt, *rank));
  }
}

}  // namespace

Reply db_search_messages_fts(std::string query, int64_t limit) {
  if (trim_unicode(query).empty()) return json::array();
  auto conn = read_database();
  if (!conn.ok()) return conn.error();
  // Equal ranks (identical texts) come back in the order they were saved.
  const std::string phrase = fts_phrase(query);
  const int64_t k = clamp_limit(limit, kMaxSearchHits);
  auto hits = top_hits_first(*conn, phrase, k);
  if (!hits.ok()) return hits.error();
  if (*hits) return std::move(**hits);
  return join_then_cut(*conn, phrase, k);
}

}  // namespace orvane::database
