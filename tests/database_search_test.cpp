// Full-text message search: the query is always one phrase (quotes doubled,
// never FTS5 or SQL syntax), ranking by bm25, limits, and a search that stays
// right after the file is compacted.
#include <gtest/gtest.h>

#include "database/conversations.h"
#include "database/database.h"
#include "database_test_util.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::db_file;
using testing::ok_reply;
using testing::RawDb;
using testing::TempHome;

// Sends the query with a limit, 100 when none is given.
json search(const std::string& query, int64_t limit = 100) {
  return ok_reply("db_search_messages_fts", {{"query", query}, {"limit", limit}});
}

// Sorts the ids so a test compares which messages matched regardless of rank order; tests about
// order read the hits directly.
std::vector<std::string> hit_ids(const json& hits) {
  std::vector<std::string> ids;
  for (const auto& hit : hits) ids.push_back(hit["id"]);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Saves the conversation and then each message in list order; calling it again with the same ids
// saves them again.
void save_messages(const std::string& conversation_id, const std::vector<std::pair<std::string, std::string>>& rows) {
  ok_reply("db_save_conversation",
           {{"id", conversation_id}, {"title", "t"}, {"model", ""}, {"provider", ""}, {"workspace", ""}});
  for (const auto& [id, content] : rows) {
    ok_reply("db_save_message", {{"id", id},
                                 {"conversationId", conversation_id},
                                 {"role", "user"},
                                 {"content", content},
                                 {"tokenCount", 1},
                                 {"toolCall", ""},
                                 {"toolResult", ""}});
  }
}

// fts_phrase wraps the text in double quotes and doubles each quote inside: a lone quote becomes
// four quote characters, and a NUL becomes a space.
TEST(DatabaseSearch, PhraseBuilding) {
  EXPECT_EQ(database::fts_phrase("brave new"), "\"brave new\"");
  EXPECT_EQ(database::fts_phrase("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(database::fts_phrase("\""), "\"\"\"\"");
  // The length argument keeps the embedded NUL, which the literal alone would end at.
  EXPECT_EQ(database::fts_phrase(std::string("a\0b", 3)), "\"a b\"");
}

// Blank includes the ideographic space U+3000 and the no-break space U+00A0, and the answer comes
// before any database folder is created.
TEST(DatabaseSearch, BlankQueryAnswersEmptyWithoutADatabase) {
  TempHome home;
  for (const char* query : {"", "   ", "\t\n", "\u3000\u00a0"}) EXPECT_EQ(search(query), json::array()) << query;
  EXPECT_FALSE(fs::exists(home.app_data() / "database"));
}

TEST(DatabaseSearch, WordsMustBeAdjacentAndInOrder) {
  TempHome home;
  save_messages("c1", {{"m1", "a brave new world"},
                       {"m2", "new and brave"},
                       {"m3", "BRAVE, NEW! ideas"},
                       {"m4", "brave old new"},
                       {"m5", "Café au lait"}});
  // m3 matches because punctuation and case are ignored; m2 has the words reversed and m4 has a
  // word between them.
  EXPECT_EQ(hit_ids(search("brave new")), (std::vector<std::string>{"m1", "m3"}));
  EXPECT_EQ(hit_ids(search("  brave   new ")), (std::vector<std::string>{"m1", "m3"}));
  EXPECT_EQ(hit_ids(search("new brave")), std::vector<std::string>{});
  EXPECT_EQ(hit_ids(search("brave")), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  // Case folding also covers the non-ASCII É.
  EXPECT_EQ(hit_ids(search("CAFÉ")), std::vector<std::string>{"m5"});

  // Only m1 contains "world", so it is the first and only hit.
  json hit = search("world")[0];
  std::vector<std::string> keys;
  for (auto it = hit.begin(); it != hit.end(); ++it) keys.push_back(it.key());
  // The keys must come in this order, not sorted alphabetically.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "conversation_id", "role", "content", "created_at", "rank"}));
  EXPECT_EQ(hit["content"], "a brave new world");
  EXPECT_EQ(hit["conversation_id"], "c1");
  // The rank is a float score, never an integer.
  EXPECT_TRUE(hit["rank"].is_number_float());
}

TEST(DatabaseSearch, HostileQueriesAreOnlyPhrases) {
  TempHome home;
  save_messages("c1", {{"plain", "hello world"},
                       {"ored", "hello OR world"},
                       {"near", "NEAR hello world"},
                       {"quoted", "she said \"hello\" twice"},
                       {"prefix", "helloworld"},
                       {"column", "content hello"}});
  // Each query with the exact sorted ids it must match.
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // Tokenizer punctuation such as *, -, ^, ( and quotes simply separates words, so each query
  // becomes the phrase of its remaining words: "hello*" is the word hello and cannot match the
  // token helloworld.
  const std::vector<Case> cases = {
      {"hello OR world", {"ored"}},                 // OR is a word here, not an operator
      {"NEAR(hello world)", {"near"}},              // no NEAR group: the phrase "near hello world"
      {"content:hello", {"column"}},                // no column filter
      {"hello*", {"column", "near", "ored", "plain", "quoted"}},  // no prefix search: helloworld stays out
      {"\"hello\"", {"column", "near", "ored", "plain", "quoted"}},
      {"said \"hello", {"quoted"}},
      {"\"", {}},
      {"-hello", {"column", "near", "ored", "plain", "quoted"}},
      {"^world", {"near", "ored", "plain"}},
      {"world AND", {}},
      {"(", {}},
      {"'); DROP TABLE messages; --", {}},
      {"x' OR '1'='1", {}},
      // A NUL parts words like a space; it never ends the expression early.
      {std::string("hello\0world", 11), {"near", "plain"}},
      {std::string("said \"hello\0", 12), {"quoted"}},
      {std::string("\0", 1), {}},
  };
  // A query that turns into an empty phrase, or into words no message holds, gives an empty answer
  // instead of an error.
  for (const auto& c : cases) EXPECT_EQ(hit_ids(search(c.query)), c.ids) << c.query;
  RawDb db(db_file(home));
  // All six rows are still there after the queries that look like SQL.
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM messages"), 6);
}

// Ranks ascend, with the best score first; under bm25 a longer text that has the word once scores
// worse, so "short" leads and "long" comes last.
TEST(DatabaseSearch, BestRankFirstAndLimits) {
  TempHome home;
  save_messages("c1", {{"long", "apple " + std::string(40, 'z') + " pear plum fig kiwi lime date lemon melon"},
                       {"short", "apple"},
                       {"mid", "apple pie with cream"}});
  json hits = search("apple");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["id"], "short");
  EXPECT_EQ(hits[2]["id"], "long");
  EXPECT_LE(hits[0]["rank"].get<double>(), hits[1]["rank"].get<double>());
  EXPECT_LE(hits[1]["rank"].get<double>(), hits[2]["rank"].get<double>());
  // A limit of 0 or below still returns one hit.
  EXPECT_EQ(search("apple", 0).size(), 1u);
  EXPECT_EQ(search("apple", -1).size(), 1u);

  {
    // 101 equal texts in another, deleted, conversation: ranks tie, saving order decides.
    ASSERT_TRUE(database::open_database().ok());
    // The conversation is marked deleted, yet its messages are still found below, so the search
    // does not filter on deleted_at.
    RawDb db(db_file(home));
    db.exec("INSERT INTO conversations (id, created_at, updated_at, deleted_at) VALUES ('gone', 1, 1, 5)");
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 101; ++i) rows.push_back({"t" + std::to_string(1000 + i)});
    db.insert_rows("INSERT INTO messages (id, conversation_id, role, content, created_at) "
                   "VALUES (?1, 'gone', 'user', 'same words here', 1)",
                   rows);
  }
  json many = search("same words", 1000);
  // Asking for 1000 gives at most 100.
  ASSERT_EQ(many.size(), 100u);
  // The 101 equal texts tie on rank, and the hits follow insertion order t1000, t1001 and so on.
  for (size_t i = 0; i < many.size(); ++i) EXPECT_EQ(many[i]["id"], "t" + std::to_string(1000 + i));
}

// The search takes its best entries inside the full-text index before it joins
// them to their messages; the answer must be what joining every match first
// and then cutting gives, ties and limits included, and also when an index
// entry has lost its message row.
TEST(DatabaseSearch, TopEntriesFirstAnswersLikeJoiningEveryMatch) {
  TempHome home;
  ASSERT_TRUE(database::open_database().ok());
  RawDb db(db_file(home));
  db.exec("INSERT INTO conversations (id, created_at, updated_at) VALUES ('c1', 1, 1), ('c2', 1, 1)");
  std::vector<std::vector<std::string>> rows;
  const char* texts[] = {"red fox", "red fox", "a red fox ran", "red fox red fox", "the red fox and the dog",
                         "red", "fox red", "red fox"};
  // Texts cycle every 8 rows, and 6 of the 8 hold the phrase "red fox" (indices 0, 1, 2, 3, 4 and
  // 7), so 48 of the 64 rows match it, while every row matches "red"; odd rows go to c1.
  for (int i = 0; i < 64; ++i) rows.push_back({"m" + std::to_string(i), i % 2 ? "c1" : "c2", texts[i % 8]});
  db.insert_rows("INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES (?1, ?2, 'user', ?3, 1)",
                 rows);
  // Ranks compared as the doubles they are.
  auto old_query = [&](const std::string& phrase, int limit) {
    // The reference query joins every match to its message first and then sorts by rank and rowid,
    // so ties fall to rowid order.
    sqlite3_stmt* stmt = nullptr;
    std::string sql = "SELECT m.id, f.rank FROM messages_fts AS f JOIN messages AS m ON m.rowid = f.rowid "
                      "WHERE messages_fts MATCH ?1 ORDER BY f.rank, m.rowid LIMIT ?2";
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, phrase.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, limit);
    std::vector<std::pair<std::string, double>> found;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      found.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_double(stmt, 1));
    }
    sqlite3_finalize(stmt);
    return found;
  };
  auto answer = [&](const std::string& query, int limit) {
    std::vector<std::pair<std::string, double>> found;
    for (const auto& hit : search(query, limit)) found.emplace_back(hit["id"], hit["rank"].get<double>());
    return found;
  };
  for (int limit : {1, 3, 7, 12, 100}) {
    // The reference query takes the phrase with its quotes already added, as fts_phrase would
    // build it.
    EXPECT_EQ(answer("red fox", limit), old_query("\"red fox\"", limit)) << limit;
    EXPECT_EQ(answer("red", limit), old_query("\"red\"", limit)) << limit;
  }
  EXPECT_EQ(answer("red fox", 100).size(), 48u);

  // Index entries whose rows are gone (written past the triggers) come first;
  // the answer skips them and still fills the limit.
  db.exec("INSERT INTO messages_fts (rowid, content, conversation_id) VALUES (-2, 'red', 'x'), (-1, 'red', 'x')");
  // Rowids -2 and -1 have no message rows, so the inner join of the reference query drops them
  // just as the answer must.
  for (int limit : {1, 5, 100}) EXPECT_EQ(answer("red", limit), old_query("\"red\"", limit)) << limit;
  // Even with those stale entries ranked first, a limit of 1 still returns a real hit.
  EXPECT_EQ(answer("red", 1).size(), 1u);
}

// After the second save, matching still uses the index entry made at the first save, while the
// returned content comes from the current row.
TEST(DatabaseSearch, ResavedMessageStaysIndexedUnderItsFirstContent) {
  TempHome home;
  save_messages("c1", {{"m1", "original words"}});
  save_messages("c1", {{"m1", "replacement text"}});
  EXPECT_EQ(search("replacement"), json::array());
  json hits = search("original");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["content"], "replacement text");
}

TEST(DatabaseSearch, StillCorrectAfterVacuum) {
  TempHome home;
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 40; ++i) rows.push_back({"m" + std::to_string(i), "entry number w" + std::to_string(i)});
  save_messages("c1", rows);
  {
    // Holes in the rowids: a compaction that renumbered rows would break the
    // link between messages and their full-text entries.
    RawDb db(db_file(home));
    // This deletes ids divisible by 3 (m0, m3, … m39), which is 14 of 40 and leaves 26, the count
    // checked at the end.
    db.exec("DELETE FROM messages WHERE CAST(substr(id, 2) AS INTEGER) % 3 = 0");
  }
  ok_reply("db_vacuum");
  // 3 and 39 were deleted and must find nothing; 1, 2 and 38 must still find their own row after
  // the vacuum.
  for (int i : {1, 2, 3, 38, 39}) {
    json hits = search("number w" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(hits, json::array()) << i;
    } else {
      ASSERT_EQ(hits.size(), 1u) << i;
      EXPECT_EQ(hits[0]["id"], "m" + std::to_string(i));
      EXPECT_EQ(hits[0]["content"], "entry number w" + std::to_string(i));
    }
  }
  EXPECT_EQ(search("entry").size(), 26u);
}

}  // namespace
}  // namespace orvane
