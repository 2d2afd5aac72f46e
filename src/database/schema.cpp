// Migration steps 1 to 4. Every CREATE is IF NOT EXISTS and every DROP IF
// EXISTS, so a step that runs again over a partly migrated file does no harm.
#include "database/schema.h"

#include <string>

#include "database/database.h"

namespace orvane::database {

namespace {

// Conversations, messages with their full-text index, the version-0 memories
// (removed again by step 2), settings and provider_config.
// The page size only takes effect on a file that is still empty. 4 KB pages
// keep a message save to a few small WAL frames; the memory search reads its
// vectors from a process-wide copy, so the slower blob read of small pages is
// paid once per process start and after another process writes, not per query.
// Older files keep the 64 KB pages they were made with.
constexpr const char* kStep1 = R"sql(
PRAGMA page_size = 4096;
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT 'New conversation',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  provider TEXT NOT NULL DEFAULT '',
  message_count INTEGER NOT NULL DEFAULT 0,
  workspace TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS ix_conversations_updated ON conversations(updated_at DESC);
CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  token_count INTEGER NOT NULL DEFAULT 0,
  tool_call TEXT NOT NULL DEFAULT '',
  tool_result TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS ix_messages_conversation ON messages(conversation_id, created_at);
CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
  content, conversation_id UNINDEXED, tokenize = 'unicode61');
CREATE TRIGGER IF NOT EXISTS trg_messages_fts_insert AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts(rowid, content, conversation_id) VALUES (new.rowid, new.content, new.conversation_id);
END;
CREATE TRIGGER IF NOT EXISTS trg_messages_fts_delete AFTER DELETE ON messages BEGIN
  DELETE FROM messages_fts WHERE rowid = old.rowid;
END;
CREATE TABLE IF NOT EXISTS memories (
  id TEXT PRIMARY KEY,
  content TEXT NOT NULL,
  importance REAL NOT NULL DEFAULT 0.5,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS memories_fts USING fts5(content, tokenize = 'unicode61');
CREATE TRIGGER IF NOT EXISTS trg_memories_fts_insert AFTER INSERT ON memories BEGIN
  INSERT INTO memories_fts(rowid, content) VALUES (new.rowid, new.content);
END;
CREATE TRIGGER IF NOT EXISTS trg_memories_fts_delete AFTER DELETE ON memories BEGIN
  DELETE FROM memories_fts WHERE rowid = old.rowid;
END;
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS provider_config (
  provider TEXT PRIMARY KEY,
  base_url TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT ''
);
)sql";

// Memory chunks replace the version-0 memories. The memories table is declared
// again (IF NOT EXISTS) before the copy so that a re-run over a file whose
// earlier run already dropped it copies nothing instead of failing for ever.
constexpr const char* kStep2 = R"sql(
CREATE TABLE IF NOT EXISTS memory_chunks (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL DEFAULT '',
  conversation_id TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL DEFAULT '',
  token_count INTEGER NOT NULL DEFAULT 0,
  embedding BLOB NOT NULL DEFAULT x'',
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS ix_chunks_message ON memory_chunks(message_id) WHERE message_id <> '';
CREATE INDEX IF NOT EXISTS ix_chunks_conversation ON memory_chunks(conversation_id, created_at);
CREATE TABLE IF NOT EXISTS memories (
  id TEXT PRIMARY KEY,
  content TEXT NOT NULL,
  importance REAL NOT NULL DEFAULT 0.5,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
INSERT OR IGNORE INTO memory_chunks
  (id, message_id, conversation_id, role, content, token_count, embedding, created_at)
  SELECT 'mem:' || id, '', '', 'memory', content, (length(content) + 3) / 4, x'', created_at
  FROM memories ORDER BY rowid;
DROP TRIGGER IF EXISTS trg_memories_fts_insert;
DROP TRIGGER IF EXISTS trg_memories_fts_delete;
DROP TABLE IF EXISTS memories_fts;
DROP TABLE IF EXISTS memories;
)sql";

constexpr const char* kStep3 = R"sql(
CREATE TABLE IF NOT EXISTS extract_cache (
  key TEXT PRIMARY KEY,
  source_url TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT 'article',
  title TEXT NOT NULL DEFAULT '',
  author TEXT NOT NULL DEFAULT '',
  published TEXT NOT NULL DEFAULT '',
  markdown TEXT NOT NULL DEFAULT '',
  excerpt TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  accessed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_extract_cache_accessed ON extract_cache(accessed_at);
)sql";

struct AddedColumn {
  const char* table;
  const char* name;
  const char* declaration;
};

// Step 4's sync columns, in the order they are added.
constexpr AddedColumn kStep4Columns[] = {
    {"conversations", "deleted_at", "INTEGER NOT NULL DEFAULT 0"},
    {"conversations", "server_id", "TEXT NOT NULL DEFAULT ''"},
    {"conversations", "synced_at", "INTEGER NOT NULL DEFAULT 0"},
    {"conversations", "dirty", "INTEGER NOT NULL DEFAULT 0"},
    {"messages", "server_id", "TEXT NOT NULL DEFAULT ''"},
    {"messages", "synced_at", "INTEGER NOT NULL DEFAULT 0"},
    {"messages", "dirty", "INTEGER NOT NULL DEFAULT 0"},
};

Result<bool> column_exists(const Connection& conn, const AddedColumn& column) {
  auto stmt = Statement::prepare(conn, "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2");
  if (!stmt.ok()) return stmt.error();
  stmt->bind(1, std::string_view(column.table));
  stmt->bind(2, std::string_view(column.name));
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  if (!*row) return make_error("no count row");
  auto count = stmt->integer(0);
  if (!count.ok()) return count.error();
  return *count != 0;
}

// Adds one column unless it is there. A failed ALTER counts only when the
// column is still missing afterwards (another process may have added it), so
// a file is never stamped with a column missing.
Status add_column(const Connection& conn, const AddedColumn& column) {
  auto exists = column_exists(conn, column);
  if (exists.ok() && *exists) return ok_status();
  // The names and declarations are our own constants, never outside text.
  std::string sql = std::string("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name + " " +
                    column.declaration + ";";
  auto altered = conn.exec(sql.c_str());
  if (altered.ok()) return ok_status();
  auto now_exists = column_exists(conn, column);
  if (now_exists.ok() && *now_exists) return ok_status();
  return altered.error();
}

Status run_step4(const Connection& conn) {
  for (const auto& column : kStep4Columns) {
    auto added = add_column(conn, column);
    if (!added.ok()) return with_prefix("schema migration v4 failed: ", added.error());
  }
  auto index = conn.exec(
      "CREATE INDEX IF NOT EXISTS ix_conversations_updated_live ON conversations(updated_at DESC) "
      "WHERE deleted_at = 0;");
  if (!index.ok()) return with_prefix("schema migration v4 failed: ", index.error());
  auto stamped = conn.exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  if (!stamped.ok()) return with_prefix("cannot stamp schema version: ", stamped.error());
  return ok_status();
}

}  // namespace

Status migrate(const Connection& conn, int version) {
  struct Batch {
    int number;
    const char* sql;
    const char* failure;
  };
  static constexpr Batch kBatches[] = {
      {1, kStep1, "schema migration v1 failed: "},
      {2, kStep2, "schema migration v2 failed: "},
      {3, kStep3, "schema migration v3 failed: "},
  };
  if (version >= kSchemaVersion) return ok_status();
  for (const auto& batch : kBatches) {
    if (version >= batch.number) continue;
    auto ran = conn.exec(batch.sql);
    if (!ran.ok()) return with_prefix(batch.failure, ran.error());
  }
  return run_step4(conn);
}

}  // namespace orvane::database
