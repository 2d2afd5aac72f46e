// The database file: where it lies, how an open creates or migrates it, and
// the two maintenance commands db_size and db_vacuum.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "database/database.h"
#include "database_test_util.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::db_file;
using testing::error_reply;
using testing::ok_reply;
using testing::RawDb;
using testing::TempHome;

using Names = std::vector<std::string>;

Names columns_of(RawDb& db, const std::string& table) {
  return db.column("SELECT name FROM pragma_table_info('" + table + "')");
}

// Lists tables, indexes, views and triggers sorted by name, leaving out SQLite's own objects and
// the shadow tables FTS5 keeps for messages_fts, so only objects the schema creates by name are
// compared.
Names schema_objects(RawDb& db) {
  return db.column("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT GLOB 'messages_fts_*' "
                   "ORDER BY name");
}

// The conversations columns at version 4 in table order; deleted_at, server_id, synced_at and
// dirty are the ones the tests drop to imitate older files, so matching this list also checks that
// migration appends them back in this order.
const Names kConversationColumns = {"id",         "title",    "created_at", "updated_at",    "summary",
                                    "model",      "provider", "message_count", "workspace", "deleted_at",
                                    "server_id",  "synced_at", "dirty"};
// The messages columns at version 4; server_id, synced_at and dirty are the ones the tests drop
// and migration must append again in this order.
const Names kMessageColumns = {"id",        "conversation_id", "role",      "content",  "created_at", "token_count",
                               "tool_call", "tool_result",     "server_id", "synced_at", "dirty"};

// A current file with parts of later steps taken away again, so it looks like
// what an older version of the program left behind.
void make_current_file() { ASSERT_TRUE(database::open_database().ok()); }

// Removes ix_conversations_updated_live and then each named column, so the file must still have
// that index; an empty list leaves that table's columns as they are.
void drop_step4(RawDb& db, const Names& conversation_columns, const Names& message_columns) {
  db.exec("DROP INDEX ix_conversations_updated_live");
  for (const auto& column : conversation_columns) db.exec("ALTER TABLE conversations DROP COLUMN " + column);
  for (const auto& column : message_columns) db.exec("ALTER TABLE messages DROP COLUMN " + column);
}

// Keeps only the permission, set-id and sticky bits (07777), not the file type; a failed stat is
// recorded as a test failure and the zeroed struct then yields 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Any command on an empty home builds everything; here db_memory_status is the first one, and both
// folders must come out owner-only (0700).
TEST(DatabaseSchema, FirstCommandCreatesFoldersFileAndWholeSchema) {
  TempHome home;
  // All three counts are zero on a schema just created.
  EXPECT_EQ(ok_reply("db_memory_status"), json::parse(R"({"message_count":0,"chunk_count":0,"pending_count":0})"));
  EXPECT_EQ(mode_of(home.app_data()), 0700u);
  EXPECT_EQ(mode_of(home.app_data() / "database"), 0700u);

  RawDb db(db_file(home));
  // 4 is the version every migration test below expects to end at.
  EXPECT_EQ(db.integer("PRAGMA user_version"), 4);
  EXPECT_EQ(db.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.integer("PRAGMA page_size"), 4096);
  // Sorted by name, so indexes and triggers appear among the tables alphabetically rather than
  // grouped by kind.
  EXPECT_EQ(schema_objects(db),
            (Names{"conversations", "extract_cache", "ix_chunks_conversation", "ix_chunks_message",
                   "ix_conversations_updated", "ix_conversations_updated_live", "ix_extract_cache_accessed",
                   "ix_messages_conversation", "memory_chunks", "messages", "messages_fts", "provider_config",
                   "settings", "trg_messages_fts_delete", "trg_messages_fts_insert"}));
  EXPECT_EQ(columns_of(db, "conversations"), kConversationColumns);
  EXPECT_EQ(columns_of(db, "messages"), kMessageColumns);
  EXPECT_EQ(columns_of(db, "memory_chunks"), (Names{"id", "message_id", "conversation_id", "role", "content",
                                                    "token_count", "embedding", "created_at"}));
  EXPECT_EQ(columns_of(db, "extract_cache"), (Names{"key", "source_url", "kind", "title", "author", "published",
                                                    "markdown", "excerpt", "created_at", "accessed_at"}));
  // Defaults the commands rely on.
  db.exec("INSERT INTO conversations (id, created_at, updated_at) VALUES ('c', 1, 1)");
  // One concatenation checks three defaults at once: title 'New conversation', deleted_at 0 and
  // dirty 0; a NULL in any of them would turn the whole string NULL and fail the match.
  EXPECT_EQ(db.text("SELECT title || '|' || deleted_at || '|' || dirty FROM conversations"), "New conversation|0|0");
  db.exec("INSERT INTO extract_cache (key, created_at, accessed_at) VALUES ('k', 1, 1)");
  // Only key and the two times are given, so kind shows its column default.
  EXPECT_EQ(db.text("SELECT kind FROM extract_cache"), "article");
}

// A version-0 file: the old memories table with its own FTS index and triggers, and user_version
// left at 0.
TEST(DatabaseSchema, VersionZeroMemoriesBecomeChunks) {
  TempHome home;
  {
    RawDb db(db_file(home));
    // 'héllo' holds a two-byte é, so its 5 characters fill 6 bytes, which the token count below
    // must not confuse.
    db.exec(R"sql(
      CREATE TABLE memories (id TEXT PRIMARY KEY, content TEXT NOT NULL, importance REAL NOT NULL DEFAULT 0.5,
                             created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
      CREATE VIRTUAL TABLE memories_fts USING fts5(content, tokenize = 'unicode61');
      CREATE TRIGGER trg_memories_fts_insert AFTER INSERT ON memories BEGIN
        INSERT INTO memories_fts(rowid, content) VALUES (new.rowid, new.content); END;
      CREATE TRIGGER trg_memories_fts_delete AFTER DELETE ON memories BEGIN
        DELETE FROM memories_fts WHERE rowid = old.rowid; END;
      INSERT INTO memories (id, content, created_at, updated_at) VALUES
        ('a', 'abcdefghi', 111, 112), ('b', 'héllo', 222, 223), ('c', 'x', 333, 334);
    )sql");
  }
  // Migrated chunks have no message, so no count sees them.
  EXPECT_EQ(ok_reply("db_memory_status")["chunk_count"], 0);

  // The file is opened again only after the command, so it shows what migration left behind.
  RawDb db(db_file(home));
  EXPECT_EQ(db.integer("PRAGMA user_version"), 4);
  // token_count = ceil(characters / 4): "héllo" is 5 characters in 6 bytes.
  EXPECT_EQ(db.column("SELECT id || '|' || message_id || '|' || conversation_id || '|' || role || '|' || content ||"
                      " '|' || token_count || '|' || typeof(embedding) || length(embedding) || '|' || created_at"
                      " FROM memory_chunks ORDER BY id"),
            (Names{"mem:a|||memory|abcdefghi|3|blob0|111", "mem:b|||memory|héllo|2|blob0|222",
                   "mem:c|||memory|x|1|blob0|333"}));
  // LIKE 'memories%' also catches the FTS5 shadow tables of memories_fts, so the old index is
  // checked to be gone along with the table and both triggers.
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'memories%' OR name LIKE 'trg_memories%'"),
            0);
}

// Step 2 has to cope with the memories table already being gone when it runs again.
TEST(DatabaseSchema, RerunOfStepTwoAfterMemoriesWereDroppedStillMigrates) {
  TempHome home;
  make_current_file();
  {
    // Step 2 finished, step 3 did not: version 1 without memories.
    RawDb db(db_file(home));
    // Without extract_cache and at version 1, the file looks as if step 2 had already removed
    // memories but the version was never raised.
    db.exec("DROP TABLE extract_cache; PRAGMA user_version = 1;");
    drop_step4(db, {"deleted_at", "server_id", "synced_at", "dirty"}, {"server_id", "synced_at", "dirty"});
  }
  // A setting that was never saved answers null, and the command still migrates the file on the
  // way.
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", "k"}}), nullptr);
  RawDb db(db_file(home));
  EXPECT_EQ(db.integer("PRAGMA user_version"), 4);
  // A count of 1 means extract_cache came back and memories was not recreated.
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('memories', 'extract_cache')"), 1);
  EXPECT_EQ(columns_of(db, "conversations"), kConversationColumns);
}

// Only the steps above the stored version may run; the file is set to version 2 with step 3 and 4
// objects removed.
TEST(DatabaseSchema, VersionTwoGetsOnlyStepsThreeAndFour) {
  TempHome home;
  make_current_file();
  {
    RawDb db(db_file(home));
    // provider_config is missing too: had step 1 run again it would be back.
    db.exec("DROP TABLE extract_cache; DROP TABLE provider_config; PRAGMA user_version = 2;");
    // Both tables lose their later columns, so steps 3 and 4 have to add every one of them.
    drop_step4(db, {"deleted_at", "server_id", "synced_at", "dirty"}, {"server_id", "synced_at", "dirty"});
  }
  EXPECT_EQ(ok_reply("db_list_conversations", {{"limit", 5}, {"offset", 0}}), json::array());
  RawDb db(db_file(home));
  EXPECT_EQ(db.integer("PRAGMA user_version"), 4);
  // provider_config stays absent: at version 2 step 1 is not run again.
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'provider_config'"), 0);
  // All three objects of the later steps exist again: extract_cache, its accessed index and the
  // live conversations index.
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('extract_cache', "
                       "'ix_extract_cache_accessed', 'ix_conversations_updated_live')"),
            3);
  EXPECT_EQ(columns_of(db, "conversations"), kConversationColumns);
  EXPECT_EQ(columns_of(db, "messages"), kMessageColumns);
}

// A version-3 file that already has deleted_at but lacks the step-4 columns; migration must add
// only what is missing and keep existing values.
TEST(DatabaseSchema, PartialVersionThreeAddsOnlyTheMissingColumns) {
  TempHome home;
  make_current_file();
  {
    RawDb db(db_file(home));
    // deleted_at is not in the list, so it survives and the old row keeps its value 99.
    drop_step4(db, {"server_id", "synced_at", "dirty"}, {"server_id", "synced_at", "dirty"});
    db.exec("INSERT INTO conversations (id, created_at, updated_at, deleted_at) VALUES ('old', 1, 2, 99);"
            "PRAGMA user_version = 3;");
  }
  EXPECT_EQ(ok_reply("db_list_conversations", {{"limit", 5}, {"offset", 0}}), json::array());
  RawDb db(db_file(home));
  EXPECT_EQ(db.integer("PRAGMA user_version"), 4);
  EXPECT_EQ(columns_of(db, "conversations"), kConversationColumns);
  EXPECT_EQ(columns_of(db, "messages"), kMessageColumns);
  // '99||0|0' means deleted_at kept 99, server_id is empty text rather than NULL (a NULL would
  // make the whole concatenation NULL), and synced_at and dirty default to 0.
  EXPECT_EQ(db.text("SELECT deleted_at || '|' || server_id || '|' || synced_at || '|' || dirty FROM conversations"),
            "99||0|0");
}

// A failing step leaves the version as it was and reports the engine's reason.
TEST(DatabaseSchema, FailedColumnAdditionIsReportedAndTheVersionStays) {
  TempHome home;
  make_current_file();
  {
    RawDb db(db_file(home));
    // Only conversations loses columns; messages keeps its own, which then becomes the view that
    // makes the addition fail.
    drop_step4(db, {"deleted_at", "server_id", "synced_at", "dirty"}, {});
    // A column cannot be added to a view: the addition fails without the column existing.
    db.exec("DROP TABLE messages; CREATE VIEW messages AS SELECT 'id' AS id; PRAGMA user_version = 3;");
  }
  // A read-only command meets the old version inside its snapshot on the open
  // connection; the next command opens afresh. Both migrate, and both fail alike.
  const std::pair<const char*, json> commands[] = {{"db_get_setting", {{"key", "k"}}},
                                                   {"db_memory_status", json::object()}};
  // Both commands must give the same sentence, whether they meet the old version on an open
  // connection or on a new one.
  for (const auto& [command, args] : commands) {
    EXPECT_EQ(error_reply(command, args), "schema migration v4 failed: Cannot add a column to a view") << command;
  }
  RawDb db(db_file(home));
  // The version stays at 3, so the next open tries step 4 again.
  EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
  // What ran before the failure stays applied.
  EXPECT_EQ(columns_of(db, "conversations"), kConversationColumns);
}

// A version above 4 is neither migrated nor refused; commands then fail on whatever table they
// need.
TEST(DatabaseSchema, NewerVersionIsUsedWithoutChange) {
  TempHome home;
  {
    RawDb db(db_file(home));
    db.exec("CREATE TABLE future (x); PRAGMA user_version = 7;");
  }
  // The error comes from the missing settings table, not from the version check.
  EXPECT_EQ(error_reply("db_get_setting", {{"key", "k"}}), "cannot read setting: no such table: settings");
  RawDb db(db_file(home));
  // Nothing is written: version 7 and the single table stay.
  EXPECT_EQ(db.integer("PRAGMA user_version"), 7);
  EXPECT_EQ(schema_objects(db), Names{"future"});
}

// Each way an open can fail gives its own fixed message.
TEST(DatabaseSchema, OpenFailuresAreFixedSentences) {
  {
    TempHome home;
    // A folder at the database path makes SQLite's open fail.
    fs::create_directories(db_file(home));  // a folder where the file belongs
    EXPECT_EQ(error_reply("db_memory_status"), "cannot open local database: unable to open database file");
  }
  {
    TempHome home;
    fs::create_directories(home.app_data());
    std::ofstream(home.app_data() / "database") << "a file where the folder belongs";
    // A file where the folder belongs makes the folder creation fail, and the OS error text and
    // number are part of the message.
    EXPECT_EQ(error_reply("db_size"), "cannot create database directory: Not a directory (os error 20)");
  }
  {
    TempHome home;
    // With both HOME and XDG_DATA_HOME unset there is no data directory, so the command exits with
    // 1 and writes the sentence to standard output.
    auto none = testing::run_invoke("db_vacuum", std::nullopt, {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, "no local data directory on this system");
  }
}

// db_size adds up the file, its -wal and its -shm: 4096 + 1000 = 5096, then + 10 = 5106; the bytes
// are no database, yet nothing fails, because the file is never opened.
TEST(DatabaseSize, CountsTheFileAndItsCompanionsWithoutOpening) {
  TempHome home;
  // With no file the answer is 0, but the folder is still created.
  EXPECT_EQ(ok_reply("db_size"), 0);
  EXPECT_TRUE(fs::is_directory(home.app_data() / "database"));
  EXPECT_FALSE(fs::exists(db_file(home)));
  std::ofstream(db_file(home)) << std::string(4096, 'd');
  std::ofstream(db_file(home).string() + "-wal") << std::string(1000, 'w');
  EXPECT_EQ(ok_reply("db_size"), 5096);
  std::ofstream(db_file(home).string() + "-shm") << std::string(10, 's');
  EXPECT_EQ(ok_reply("db_size"), 5106);
}

TEST(DatabaseSize, VacuumAnswersTheCompactedSize) {
  TempHome home;
  make_current_file();
  {
    RawDb db(db_file(home));
    // One transaction for all 600 rows.
    db.exec("BEGIN");
    // 600 values of 8000 bytes each come to 4,800,000 bytes, which is the source of the lower
    // bound below.
    for (int i = 0; i < 600; ++i) {
      db.exec("INSERT INTO settings (key, value) VALUES ('k" + std::to_string(i) + "', '" + std::string(8000, 'v') +
              "')");
    }
    // The first checkpoint moves the committed pages into the main file and empties the log; after
    // the delete, the second checkpoint leaves the freed pages in the main file for db_size to
    // count.
    db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE); DELETE FROM settings WHERE key <> 'k7';"
            "PRAGMA wal_checkpoint(TRUNCATE);");
  }
  uint64_t before = ok_reply("db_size").get<uint64_t>();
  ASSERT_GT(before, 4'800'000u);
  uint64_t after = ok_reply("db_vacuum").get<uint64_t>();
  uint64_t file_after = fs::file_size(db_file(home));
  // More than 4,000,000 bytes must have left the main file.
  EXPECT_LT(file_after + 4'000'000, before);  // the deleted values are gone from the file
  // The answer is the file plus the shared-memory index (never the rewritten
  // copy still sitting in the write-ahead log).
  EXPECT_GE(after, file_after);
  // Leaves room of up to 64 KiB beyond the file for the shared-memory index.
  EXPECT_LE(after, file_after + 65'536);
  // The one row that was kept survives the compaction whole.
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", "k7"}}), std::string(8000, 'v'));
}

}  // namespace
}  // namespace orvane
