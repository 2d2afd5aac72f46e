// Conversations and messages through the real router: upserts, soft deletion
// and revival, message_count upkeep, paging limits and the refusal sentences.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/conversations.h"
#include "database/database.h"
#include "database_test_util.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::db_file;
using testing::error_reply;
using testing::invoke_in_process;
using testing::ok_reply;
using testing::RawDb;
using testing::TempHome;

// Concatenates piece times times, so a zero or negative count gives an empty string; with the
// two-byte "é", repeat("é", 64) is 128 bytes, the longest conversation id the tests accept.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Arguments for db_save_conversation under the keys the router decodes; model and provider are
// fixed at "m" and "p", so the revival test can see them change to "m2" and "p2".
json conversation(const std::string& id, const std::string& title = "T", const std::string& workspace = "") {
  return {{"id", id}, {"title", title}, {"model", "m"}, {"provider", "p"}, {"workspace", workspace}};
}

json message(const std::string& id, const std::string& conversation_id, const std::string& content,
             const std::string& role = "user") {
  // Camel-case keys are what the router requires, as the last test shows; tokenCount and the tool
  // fields are fixed, so a later re-save with other values shows which columns were replaced.
  return {{"id", id},         {"conversationId", conversation_id}, {"role", role}, {"content", content},
          {"tokenCount", 7},  {"toolCall", "call"},                {"toolResult", "result"}};
}

json list_conversations(int64_t limit, int64_t offset) {
  return ok_reply("db_list_conversations", {{"limit", limit}, {"offset", offset}});
}

// Bulk rows straight into the file: `count` conversations with distinct update times.
void insert_conversations(const TempHome& home, int count) {
  // Opening through the product first builds the schema, so the raw insert has a conversations
  // table to write to.
  ASSERT_TRUE(database::open_database().ok());
  RawDb db(db_file(home));
  std::vector<std::vector<std::string>> rows;
  // Conversation ci gets created_at and updated_at of 1000 + i, so with 501 rows c0 is the oldest
  // at 1000 and c500 the newest at 1500.
  for (int i = 0; i < count; ++i) rows.push_back({"c" + std::to_string(i), std::to_string(1000 + i)});
  db.insert_rows("INSERT INTO conversations (id, created_at, updated_at) VALUES (?1, ?2, ?2)", rows);
}

TEST(DatabaseConversations, SaveListDeleteAndRevive) {
  TempHome home;
  EXPECT_EQ(ok_reply("db_save_conversation", conversation("c1", "First", "ws-1")), nullptr);
  json listed = list_conversations(10, 0);
  ASSERT_EQ(listed.size(), 1u);
  const json& row = listed[0];
  std::vector<std::string> keys;
  // Keys are collected in reply order, so the comparison below pins the column order as well as
  // the names.
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "created_at", "updated_at", "summary", "model", "provider",
                                            "message_count", "workspace", "server_id", "synced_at", "dirty"}));
  EXPECT_EQ(row["title"], "First");
  EXPECT_EQ(row["created_at"], row["updated_at"]);
  EXPECT_EQ(row["workspace"], "ws-1");
  EXPECT_EQ(row["message_count"], 0);
  EXPECT_EQ(row["summary"], "");
  EXPECT_EQ(row["server_id"], "");
  EXPECT_EQ(row["synced_at"], 0);
  EXPECT_EQ(row["dirty"], 1);

  // Delete answers true only when it hides a live row: the second delete of c1 and a delete of an
  // unknown id both answer false.
  EXPECT_EQ(ok_reply("db_delete_conversation", {{"id", "c1"}}), true);
  EXPECT_EQ(ok_reply("db_delete_conversation", {{"id", "c1"}}), false);
  EXPECT_EQ(ok_reply("db_delete_conversation", {{"id", "unknown"}}), false);
  // The soft-deleted row is still in the file but is no longer listed.
  EXPECT_EQ(list_conversations(10, 0), json::array());

  // Saving again revives it: new title, model and provider; old created_at and workspace.
  EXPECT_EQ(ok_reply("db_save_conversation",
                     {{"id", "c1"}, {"title", ""}, {"model", "m2"}, {"provider", "p2"}, {"workspace", "other"}}),
            nullptr);
  json revived = list_conversations(10, 0);
  ASSERT_EQ(revived.size(), 1u);
  EXPECT_EQ(revived[0]["title"], "");
  EXPECT_EQ(revived[0]["model"], "m2");
  EXPECT_EQ(revived[0]["provider"], "p2");
  EXPECT_EQ(revived[0]["workspace"], "ws-1");
  EXPECT_EQ(revived[0]["created_at"], row["created_at"]);
  // Greater-or-equal rather than greater, because both saves can get the same timestamp.
  EXPECT_GE(revived[0]["updated_at"].get<int64_t>(), row["updated_at"].get<int64_t>());
  RawDb db(db_file(home));
  // Revival resets deleted_at to 0; the list does not return that column, so it is read from the
  // file directly.
  EXPECT_EQ(db.integer("SELECT deleted_at FROM conversations"), 0);
}

TEST(DatabaseConversations, SavingAConversationKeepsItsMessages) {
  TempHome home;
  ok_reply("db_save_conversation", conversation("c1"));
  ok_reply("db_save_message", message("m1", "c1", "kept"));
  // The second save only renames; the test checks that the message survives it and that
  // message_count stays 1.
  ok_reply("db_save_conversation", conversation("c1", "Renamed"));
  json messages = ok_reply("db_get_messages", {{"conversationId", "c1"}, {"limit", 10}, {"offset", 0}});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["content"], "kept");
  EXPECT_EQ(list_conversations(1, 0)[0]["message_count"], 1);
}

TEST(DatabaseConversations, RefusalsComeBeforeTheDatabaseIsOpened) {
  TempHome home;
  struct Case {
    const char* name;
    json args;
    const char* sentence;
  };
  // Each case pairs a command and its arguments with the exact sentence expected back; roles are
  // matched case-sensitively, so "User" is refused just like "memory" and the empty role.
  const std::vector<Case> cases = {
      {"db_save_conversation", conversation(""), "conversation id must be 1–128 chars"},
      {"db_save_conversation", conversation(std::string(129, 'c')), "conversation id must be 1–128 chars"},
      // Limits count bytes: 64 two-byte letters and one more byte.
      {"db_save_conversation", conversation(repeat("é", 64) + "a"), "conversation id must be 1–128 chars"},
      {"db_delete_conversation", {{"id", ""}}, "conversation id is required"},
      {"db_save_message", message("", "c1", "x"), "message and conversation ids are required"},
      {"db_save_message", message("m1", "", "x"), "message and conversation ids are required"},
      {"db_save_message", message("m1", "c1", "x", "memory"), "unknown message role"},
      {"db_save_message", message("m1", "c1", "x", "User"), "unknown message role"},
      {"db_save_message", message("m1", "c1", "x", ""), "unknown message role"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_reply(c.name, c.args), c.sentence) << c.name << " " << c.args.dump();
  }
  // Too large for a command line: the same table, in this process.
  auto too_long = invoke_in_process("db_save_message", message("m1", "c1", std::string(500'001, 'x')));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "message content exceeds 500KB");
  // No database directory means every refusal above, the oversized content included, was answered
  // before the database was opened.
  EXPECT_FALSE(fs::exists(home.app_data() / "database"));
}

TEST(DatabaseConversations, LimitBoundariesAreAccepted) {
  TempHome home;
  // 64 two-byte letters make exactly 128 bytes, the top of the conversation id range.
  std::string id128 = repeat("é", 64);
  EXPECT_EQ(ok_reply("db_save_conversation", conversation(id128)), nullptr);
  EXPECT_EQ(list_conversations(5, 0)[0]["id"], id128);
  // Content of exactly 500,000 bytes is accepted, here under the tool role.
  auto full = invoke_in_process("db_save_message", message("m1", id128, std::string(500'000, 'x'), "tool"));
  ASSERT_TRUE(full.ok()) << full.error().message;
  for (const char* role : {"user", "assistant", "system"}) {
    EXPECT_EQ(ok_reply("db_save_message", message(std::string("m-") + role, id128, "hi", role)), nullptr);
  }
  EXPECT_EQ(list_conversations(5, 0)[0]["message_count"], 4);
}

TEST(DatabaseConversations, MessageForAMissingConversationIsRefusedByTheEngine) {
  TempHome home;
  // The router's own checks pass; the refusal comes from the engine's foreign key and carries the
  // command's prefix.
  EXPECT_EQ(error_reply("db_save_message", message("m1", "nobody", "x")),
            "cannot save message: FOREIGN KEY constraint failed");
  RawDb db(db_file(home));
  // The failed save leaves no row behind.
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM messages"), 0);
}

TEST(DatabaseConversations, ResavingAMessageReplacesItInPlace) {
  TempHome home;
  ok_reply("db_save_conversation", conversation("c1"));
  ok_reply("db_save_conversation", conversation("c2"));
  ok_reply("db_save_message", message("m1", "c1", "first", "user"));
  ok_reply("db_save_message", message("m2", "c1", "second", "assistant"));
  json before = ok_reply("db_get_messages", {{"conversationId", "c1"}, {"limit", 10}, {"offset", 0}});
  ASSERT_EQ(before.size(), 2u);

  json again = {{"id", "m1"},        {"conversationId", "c1"}, {"role", "assistant"}, {"content", "rewritten"},
                {"tokenCount", 42}, {"toolCall", ""},          {"toolResult", "r2"}};
  ok_reply("db_save_message", again);
  json after = ok_reply("db_get_messages", {{"conversationId", "c1"}, {"limit", 10}, {"offset", 0}});
  ASSERT_EQ(after.size(), 2u);
  // The whole row is compared: created_at keeps the first save's value while every other field
  // takes the new one, and the reply keys are snake_case.
  EXPECT_EQ(after[0], json::parse(R"({"id":"m1","conversation_id":"c1","role":"assistant","content":"rewritten",)"
                                  R"("created_at":)" + before[0]["created_at"].dump() +
                                  R"(,"token_count":42,"tool_call":"","tool_result":"r2","server_id":"",)"
                                  R"("synced_at":0,"dirty":1})"));
  json listed_after = list_conversations(10, 0);
  EXPECT_EQ(listed_after[0]["id"], "c1");
  // Replacing m1 added no row, so the count stays 2.
  EXPECT_EQ(listed_after[0]["message_count"], 2);

  // A re-save naming another conversation keeps the row where it is; the named
  // conversation is refreshed with its own true count.
  json moved = again;
  moved["conversationId"] = "c2";
  ok_reply("db_save_message", moved);
  // c1 still holds both messages, so m1 did not move.
  EXPECT_EQ(ok_reply("db_get_messages", {{"conversationId", "c1"}, {"limit", 10}, {"offset", 0}}).size(), 2u);
  json listed = list_conversations(10, 0);
  EXPECT_EQ(listed[0]["id"], "c2");
  // c2 comes first because its update time was refreshed, yet its count is 0 since no message
  // belongs to it.
  EXPECT_EQ(listed[0]["message_count"], 0);
}

// Saves keep the write-ahead log between commands and fold it into the file
// once it passes its size limit; other connections see every save at once.
// A new file has 4 KB pages; a file made with 64 KB pages keeps them and works.
TEST(DatabaseConversations, SavesKeepTheLogBetweenCommandsAndFoldItBySize) {
  for (int page_size : {0, 65536}) {  // a new file, and an older one made with 64 KB pages (it keeps them)
    SCOPED_TRACE(page_size);
    TempHome home;
    if (page_size != 0) {
      RawDb old(db_file(home));
      old.exec("PRAGMA page_size = " + std::to_string(page_size) + "; PRAGMA journal_mode = WAL;");
    }
    ok_reply("db_save_conversation", conversation("c1"));
    ok_reply("db_save_message", message("m0", "c1", "first"));
    // SQLite keeps the write-ahead log beside the database, under the same name followed by
    // "-wal".
    const fs::path wal = db_file(home).string() + "-wal";
    EXPECT_TRUE(fs::exists(wal)) << "the log went away with the connection";
    {
      RawDb db(db_file(home));
      // A new file gets the 4096-byte default; the preset file keeps 65536.
      EXPECT_EQ(db.integer("PRAGMA page_size"), page_size == 0 ? 4096 : page_size);
      EXPECT_EQ(db.integer("SELECT message_count FROM conversations WHERE id = 'c1'"), 1);
    }
    // 21 bytes repeated 200 times make 4,200 bytes per message.
    const std::string content = repeat("words and more words ", 200);  // about 4 KB
    uintmax_t largest = 0;
    for (int i = 1; i <= 400; ++i) {
      // Calls the save directly, skipping the router, and records the log's largest size after
      // each of the 400 saves.
      ASSERT_TRUE(database::db_save_message("m" + std::to_string(i), "c1", "user", content, 1, "", "").ok());
      largest = std::max(largest, fs::file_size(wal));
    }
    // 400 saves of ~4 KB each would be several MB of log without checkpoints.
    EXPECT_LT(largest, static_cast<uintmax_t>(database::kWalCheckpointBytes + 8 * 65536 + 8 * 4096));
    RawDb db(db_file(home));
    EXPECT_EQ(db.integer("SELECT message_count FROM conversations WHERE id = 'c1'"), 401);
    // All 400 bulk messages contain "more" and reach the full-text index; m0's "first" does not
    // match.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'more'"), 400);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  }
}

TEST(DatabaseConversations, MessagesOfADeletedConversationStayAndKeepItDeleted) {
  TempHome home;
  ok_reply("db_save_conversation", conversation("c1"));
  ok_reply("db_save_message", message("m1", "c1", "one"));
  EXPECT_EQ(ok_reply("db_delete_conversation", {{"id", "c1"}}), true);
  // The foreign key is satisfied because the deleted row is still in the file, so this save
  // succeeds.
  ok_reply("db_save_message", message("m2", "c1", "two"));
  EXPECT_EQ(list_conversations(10, 0), json::array());
  EXPECT_EQ(ok_reply("db_get_messages", {{"conversationId", "c1"}, {"limit", 10}, {"offset", 0}}).size(), 2u);
  RawDb db(db_file(home));
  // One row is packed as the deleted flag, the count, and whether updated_at is not before
  // deleted_at: the new message was counted, but the row stayed deleted.
  EXPECT_EQ(db.text("SELECT (deleted_at > 0) || '|' || message_count || '|' || (updated_at >= deleted_at) "
                    "FROM conversations"),
            "1|2|1");
}

TEST(DatabaseConversations, ListPagingAndOrder) {
  TempHome home;
  insert_conversations(home, 501);
  // Limits below 1 are raised to 1, for 0 and for -3 alike.
  EXPECT_EQ(list_conversations(0, 0).size(), 1u);
  EXPECT_EQ(list_conversations(-3, 0).size(), 1u);
  json all = list_conversations(10'000, 0);
  // The limit is capped at 500, so 501 rows yield 500.
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all[0]["id"], "c500");  // newest updated_at first
  // c0, the oldest, is the 501st row and lies past the cap.
  EXPECT_EQ(all[499]["id"], "c1");
  // A negative offset counts as 0.
  EXPECT_EQ(list_conversations(2, -5)[0]["id"], "c500");
  // Offset 499 reaches the last two rows, c1 and c0, so the offset is not bound by the 500 cap.
  EXPECT_EQ(list_conversations(2, 499)[1]["id"], "c0");
  EXPECT_EQ(list_conversations(2, 501), json::array());

  // Equal update times: the later-created conversation first.
  RawDb db(db_file(home));
  // The three now tie at 5000 but keep created_at 1003, 1007 and 1005, so newest-created first
  // gives c7, c5, c3.
  db.exec("UPDATE conversations SET updated_at = 5000 WHERE id IN ('c3', 'c7', 'c5')");
  json tied = list_conversations(3, 0);
  EXPECT_EQ(tied[0]["id"], "c7");
  EXPECT_EQ(tied[1]["id"], "c5");
  EXPECT_EQ(tied[2]["id"], "c3");
}

TEST(DatabaseConversations, MessagePagingAndSameMillisecondOrder) {
  TempHome home;
  ok_reply("db_save_conversation", conversation("c1"));
  {
    RawDb db(db_file(home));
    // 1,001 messages, all in the same millisecond, ids not in insertion order.
    std::vector<std::vector<std::string>> rows;
    // Row i gets id m(1000 - i) and content i, so sorting by id would reverse the expected order;
    // the content records insertion order.
    for (int i = 0; i < 1001; ++i) rows.push_back({"m" + std::to_string(1000 - i), std::to_string(i)});
    db.insert_rows("INSERT INTO messages (id, conversation_id, role, content, created_at) "
                   "VALUES (?1, 'c1', 'user', ?2, 77)",
                   rows);
  }
  auto page = [](int64_t limit, int64_t offset) {
    return ok_reply("db_get_messages", {{"conversationId", "c1"}, {"limit", limit}, {"offset", offset}});
  };
  json big = page(5000, 0);
  // The cap is 1000 messages, so one of the 1001 is left out.
  ASSERT_EQ(big.size(), 1000u);
  // Rows from the same millisecond come back in insertion order, not id order.
  for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(big[i]["content"], std::to_string(i)) << i;
  // Limit 0 is raised to 1, and below a negative offset counts as 0.
  EXPECT_EQ(page(0, 0).size(), 1u);
  EXPECT_EQ(page(1, -5)[0]["content"], "0");
  // From offset 999 only rows 999 and 1000 remain.
  EXPECT_EQ(page(10, 999).size(), 2u);
  // The offset itself may reach past the 1000 cap: offset 1000 returns the last row.
  EXPECT_EQ(page(10, 1000)[0]["content"], "1000");
  // An unknown conversation gives an empty array rather than an error.
  EXPECT_EQ(ok_reply("db_get_messages", {{"conversationId", "other"}, {"limit", 10}, {"offset", 0}}), json::array());
}

TEST(DatabaseConversations, ArgumentsAreDecodedByTheRouter) {
  TempHome home;
  // A missing offset is refused while the router decodes the arguments, and the message names both
  // the key and the command.
  EXPECT_EQ(error_reply("db_list_conversations", {{"limit", 10}}),
            "invalid args `offset` for command `db_list_conversations`: command db_list_conversations missing "
            "required key offset");
  json snake = message("m1", "c1", "x");
  snake.erase("conversationId");
  // The router reads only conversationId; the snake_case spelling leaves that key missing.
  snake["conversation_id"] = "c1";
  EXPECT_EQ(error_reply("db_save_message", snake),
            "invalid args `conversationId` for command `db_save_message`: command db_save_message missing required "
            "key conversationId");
}

}  // namespace
}  // namespace orvane
