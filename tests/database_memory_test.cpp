// Memory chunks: storing with its limits, the cosine search (exact scores,
// ties, skipped rows, the scan cap) and the indexing status and pending list.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/memory_chunks.h"
#include "database/vector_rank.h"
#include "database_test_util.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::db_file;
using testing::error_reply;
using testing::ok_reply;
using testing::RawDb;
using testing::TempHome;

// Chunk arguments under the camel-case keys the router decodes; a token count of 3 and
// conversation c1 are defaults that the boundary cases override.
json chunk(const std::string& id, const std::string& message_id, const std::string& role, const std::string& content,
           const json& embedding, int64_t token_count = 3, const std::string& conversation_id = "c1") {
  return {{"id", id},           {"messageId", message_id}, {"conversationId", conversation_id},
          {"role", role},       {"content", content},      {"tokenCount", token_count},
          {"embedding", embedding}};
}

// Sends the query with limit 10 unless another is given; the reply is a list of hits in ranked
// order.
json search(const json& embedding, int64_t limit = 10) {
  return ok_reply("db_memory_search", {{"embedding", embedding}, {"limit", limit}});
}

std::vector<std::string> hit_ids(const json& hits) {
  std::vector<std::string> ids;
  for (const auto& hit : hits) ids.push_back(hit["id"]);
  return ids;
}

// Copies the packed bytes into a string so RawDb can bind them as a column value.
std::string blob_of(const std::vector<float>& values) {
  auto bytes = database::embedding_to_blob(values);
  return std::string(bytes.begin(), bytes.end());
}

// Chunks straight into the file: {id, message_id, embedding blob}.
void insert_chunks(const TempHome& home, const std::vector<std::vector<std::string>>& rows) {
  // Opening through the product first builds the schema; the raw rows then bypass every insert
  // check, which lets the search tests store malformed embeddings.
  ASSERT_TRUE(database::open_database().ok());
  RawDb db(db_file(home));
  // Each row gets role user, content "text of " plus its id, and created_at 5; the flags single
  // out the third value, the embedding.
  db.insert_rows("INSERT INTO memory_chunks (id, message_id, role, content, embedding, created_at) "
                 "VALUES (?1, ?2, 'user', 'text of ' || ?1, ?3, 5)",
                 rows, {false, false, true});
}

// The plain formula, written out independently of the product code.
double reference_score(const std::vector<float>& q, const std::vector<float>& s) {
  // Accumulates in double, with a over the stored row and b over the query, so an empty or
  // all-zero vector on either side scores 0 instead of dividing by zero.
  double dot = 0, a = 0, b = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    dot += static_cast<double>(q[i]) * static_cast<double>(s[i]);
    a += static_cast<double>(s[i]) * static_cast<double>(s[i]);
    b += static_cast<double>(q[i]) * static_cast<double>(q[i]);
  }
  if (a <= 0 || b <= 0) return 0;
  // Example: the query {1, 1, 0} against the row {1, 0, 0} gives dot 1, a 1 and b 2, so 1 / (1 ×
  // √2) ≈ 0.7071, the score "east" gets in the ranking test.
  return dot / (std::sqrt(a) * std::sqrt(b));
}

TEST(DatabaseMemoryFormat, BlobIsPackedLittleEndianBinary32) {
  auto bytes = database::embedding_to_blob(std::vector<float>{1.0f, -2.5f});
  // Two values give eight bytes, four per value, in the order given.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
}

TEST(DatabaseMemoryRank, ScoresEqualThePlainFormulaBitForBit) {
  using Kernel = database::VectorRanker::Kernel;
  // A fixed seed makes the random vectors the same on every run.
  std::mt19937 rng(7);
  std::normal_distribution<float> value(0.0f, 1.0f);
  for (size_t dims : {1u, 3u, 768u, 1031u}) {
    std::vector<float> q(dims);
    for (auto& x : q) x = value(rng);
    // 37 rows: two full batches and a partial one.
    std::vector<std::vector<float>> rows(37, std::vector<float>(dims));
    for (size_t r = 0; r < rows.size(); ++r) {
      // Scaling row r by r + 1 gives the rows different lengths, so the division by the norms
      // matters and not just the dot product.
      for (auto& x : rows[r]) x = value(rng) * static_cast<float>(r + 1);
    }
    // Packed rows with their sums of squares, as the search's copy hands them over.
    std::vector<float> packed;
    std::vector<double> norms_sq;
    std::vector<int64_t> rowids;
    for (size_t r = 0; r < rows.size(); ++r) {
      packed.insert(packed.end(), rows[r].begin(), rows[r].end());
      double sum = 0;
      for (float x : rows[r]) sum += static_cast<double>(x) * static_cast<double>(x);
      norms_sq.push_back(sum);
      rowids.push_back(static_cast<int64_t>(r));
    }
    // A fresh read of the copy takes the sums of squares many rows at a time.
    std::vector<double> batched(rows.size());
    // The batched sums must match the row-by-row double sums exactly, not merely nearly.
    database::sums_of_squares(packed.data(), dims, rows.size(), batched.data());
    EXPECT_EQ(batched, norms_sq) << dims;
    // Each kernel runs once on blobs offered one at a time and once on the packed batch: four
    // combinations in all.
    for (auto [kernel, packed_rows] : {std::pair{Kernel::Fastest, false}, {Kernel::Portable, false},
                                       {Kernel::Fastest, true}, {Kernel::Portable, true}}) {
      // A capacity of 100 exceeds the 37 rows, so every row comes back and every score can be
      // checked.
      database::VectorRanker ranker(q, 100, kernel);
      if (packed_rows) {
        ranker.offer_packed(rowids.data(), packed.data(), norms_sq.data(), rows.size());
      } else {
        for (size_t r = 0; r < rows.size(); ++r) {
          ranker.offer(static_cast<int64_t>(r), database::embedding_to_blob(rows[r]));
        }
      }
      auto ranked = ranker.take();
      ASSERT_EQ(ranked.size(), rows.size());
      for (size_t i = 0; i < ranked.size(); ++i) {
        const auto& row = rows[static_cast<size_t>(ranked[i].rowid)];
        // Exact equality: every kernel and path must give the reference score bit for bit, and
        // cosine_score must agree with it too.
        EXPECT_EQ(ranked[i].score, reference_score(q, row)) << dims << " " << i << (packed_rows ? " packed" : "");
        EXPECT_EQ(ranked[i].score, database::cosine_score(q, row));
        if (i > 0) {
          EXPECT_GE(ranked[i - 1].score, ranked[i].score);
        }
      }
    }
  }
}

TEST(DatabaseMemoryRank, KeepsTheBestKWithTiesInOfferOrder) {
  std::vector<float> q{1, 0};
  database::VectorRanker ranker(q, 3);
  // For the query {1, 0}, rows 1, 2, 4 and 6 all score 1, row 3 about 0.7071, row 0 zero and row 5
  // -1; of the four ties the first three offered win, so row 6 is dropped.
  const std::vector<std::vector<float>> rows = {{0, 1}, {1, 0}, {2, 0}, {1, 1}, {5, 0}, {-1, 0}, {3, 0}};
  for (size_t r = 0; r < rows.size(); ++r) ranker.offer(static_cast<int64_t>(r), database::embedding_to_blob(rows[r]));
  ranker.offer(99, database::embedding_to_blob(std::vector<float>{1, 0, 0}));  // other length: passed over
  auto ranked = ranker.take();
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].rowid, 1);
  EXPECT_EQ(ranked[1].rowid, 2);
  EXPECT_EQ(ranked[2].rowid, 4);
  EXPECT_EQ(ranked[0].score, 1.0);
}

TEST(DatabaseMemoryInsert, RefusalsAndBoundaries) {
  TempHome home;
  // 100,001 bytes is one over the chunk content limit.
  std::string long_content(100'001, 'c');
  struct Case {
    json args;
    const char* sentence;
  };
  // The id limits differ: 160 bytes for a chunk id, 256 for a message id and 128 for a
  // conversation id. "tool" is refused for chunks although messages accept it, while "memory" is
  // accepted. 1e39 is a finite double but lies beyond the float range, and it is refused with the
  // finite sentence.
  const std::vector<Case> refused = {
      {chunk("", "m", "user", "x", {1}), "chunk id must be 1–160 chars"},
      {chunk(std::string(161, 'i'), "m", "user", "x", {1}), "chunk id must be 1–160 chars"},
      {chunk("c", std::string(257, 'm'), "user", "x", {1}), "message/conversation id too long"},
      {chunk("c", "m", "user", "x", {1}, 3, std::string(129, 'v')), "message/conversation id too long"},
      {chunk("c", "m", "tool", "x", {1}), "unknown chunk role"},
      {chunk("c", "m", "User", "x", {1}), "unknown chunk role"},
      {chunk("c", "m", "user", "", {1}), "chunk content must be 1–100KB"},
      {chunk("c", "m", "user", long_content, {1}), "chunk content must be 1–100KB"},
      {chunk("c", "m", "user", "x", json::array()), "embedding must have 1–4096 dimensions"},
      {chunk("c", "m", "user", "x", std::vector<float>(4097, 0.5f)), "embedding must have 1–4096 dimensions"},
      {chunk("c", "m", "user", "x", {1, 1e39}), "embedding values must be finite"},
  };
  for (const auto& c : refused) {
    // Only the first 120 characters of the arguments are printed, since some hold 4,097 values or
    // 100,001 bytes.
    EXPECT_EQ(error_reply("db_memory_insert", c.args), c.sentence) << c.args.dump().substr(0, 120);
  }
  // The insert opens (and so creates) the database before its checks.
  RawDb db(db_file(home));
  // None of the refused calls wrote a row.
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM memory_chunks"), 0);

  // Each accepted chunk sits at a bound: the longest ids and content, 4096 dimensions, empty
  // message and conversation ids, and a negative token count.
  const std::vector<json> accepted = {
      chunk(std::string(160, 'i'), std::string(256, 'm'), "memory", std::string(100'000, 'c'), {1}, 3,
            std::string(128, 'v')),
      chunk("empty-ids", "", "system", "x", std::vector<float>(4096, 0.25f), 3, ""),
      chunk("negative", "m-neg", "assistant", "x", {1, 2}, -5),
  };
  for (const auto& args : accepted) EXPECT_EQ(ok_reply("db_memory_insert", args), nullptr) << args["id"];
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM memory_chunks"), 3);
  // A token count of -5 is stored as 0.
  EXPECT_EQ(db.integer("SELECT token_count FROM memory_chunks WHERE id = 'negative'"), 0);
  // 4096 values of four bytes each give 16,384 bytes.
  EXPECT_EQ(db.integer("SELECT length(embedding) FROM memory_chunks WHERE id = 'empty-ids'"), 4 * 4096);
}

TEST(DatabaseMemoryInsert, OneChunkPerMessageAndFirstStoreFixesIdentity) {
  TempHome home;
  ok_reply("db_memory_insert", chunk("c1", "m1", "assistant", "first", {1, 0}, 4));
  // A second chunk for message m1 is refused by the table's unique constraint, reported with the
  // command's prefix.
  EXPECT_EQ(error_reply("db_memory_insert", chunk("c2", "m1", "user", "other", {0, 1})),
            "cannot save memory chunk: UNIQUE constraint failed: memory_chunks.message_id");
  // Any number of chunks without a message.
  ok_reply("db_memory_insert", chunk("free-1", "", "memory", "a", {0, 1}));
  ok_reply("db_memory_insert", chunk("free-2", "", "memory", "b", {0, 1}));

  RawDb db(db_file(home));
  // created_at is read before the re-store so it can be shown unchanged afterwards.
  int64_t created = db.integer("SELECT created_at FROM memory_chunks WHERE id = 'c1'");
  ok_reply("db_memory_insert", chunk("c1", "m9", "user", "second", {0, 1}, 9, "c9"));
  // Only content and token count take the new values; message id, conversation id, role and
  // created_at stay from the first store.
  EXPECT_EQ(db.text("SELECT message_id || '|' || conversation_id || '|' || role || '|' || content || '|' || "
                    "token_count || '|' || created_at FROM memory_chunks WHERE id = 'c1'"),
            "m1|c1|assistant|second|9|" + std::to_string(created));
  // The new embedding {0, 1} scores 1.0 against the query {0, 1}; free-1 and free-2 score the
  // same, and with limit 1 the reply holds c1.
  json hits = search({0, 1}, 1);
  ASSERT_EQ(hits.size(), 1u);
  // A hit carries no embedding and no token count; its keys are snake_case and the score is added.
  EXPECT_EQ(hits[0], json::parse(R"({"id":"c1","message_id":"m1","conversation_id":"c1","role":"assistant",)"
                                 R"("content":"second","created_at":)" + std::to_string(created) +
                                 R"(,"score":1.0})"));
}

TEST(DatabaseMemorySearch, QueryIsCheckedBeforeOpening) {
  TempHome home;
  // The query's dimensions and values are checked before the database is opened, so no directory
  // appears.
  EXPECT_EQ(error_reply("db_memory_search", {{"embedding", json::array()}, {"limit", 5}}),
            "embedding must have 1–4096 dimensions");
  EXPECT_EQ(error_reply("db_memory_search", {{"embedding", std::vector<float>(4097, 1.0f)}, {"limit", 5}}),
            "embedding must have 1–4096 dimensions");
  EXPECT_EQ(error_reply("db_memory_search", {{"embedding", {0.5, -1e300}}, {"limit", 5}}),
            "embedding values must be finite");
  EXPECT_FALSE(fs::exists(home.app_data() / "database"));
  // A valid 4096-value query on an empty file finds nothing and answers an empty array.
  EXPECT_EQ(search(std::vector<float>(4096, 1.0f)), json::array());
}

TEST(DatabaseMemorySearch, RanksSkipsAndBreaksTies) {
  TempHome home;
  // Five bytes is not a whole number of four-byte values.
  std::string bad_length("\x01\x02\x03\x04\x05", 5);
  insert_chunks(home, {
                          {"east", "m1", blob_of({1, 0, 0})},
                          {"twin-a", "m2", blob_of({1, 1, 0})},
                          {"twin-b", "m3", blob_of({2, 2, 0})},
                          {"west", "m4", blob_of({-1, 0, 0})},
                          {"zero", "m5", blob_of({0, 0, 0})},
                          {"wide", "m6", blob_of(std::vector<float>(768, 1.0f))},
                          {"empty", "", ""},
                          {"odd", "m7", bad_length},
                          {"huge", "m8", blob_of(std::vector<float>(4097, 1.0f))},
                          {"nan", "m9", blob_of({1, NAN, 0})},
                          {"inf", "m10", blob_of({1, INFINITY, 0})},
                      });
  // Only rows with three finite values are ranked; wide, empty, odd, huge, nan and inf are skipped
  // without an error.
  json hits = search({1, 1, 0});
  // twin-a and twin-b both score 1 and keep insertion order; east scores about 0.7071, zero scores
  // 0 because its length is zero, and west about -0.7071.
  EXPECT_EQ(hit_ids(hits), (std::vector<std::string>{"twin-a", "twin-b", "east", "zero", "west"}));
  EXPECT_EQ(hits[0]["score"], hits[1]["score"]);
  // Compared within rounding, because √2 · √2 is not exactly 2 in double.
  EXPECT_DOUBLE_EQ(hits[0]["score"].get<double>(), 1.0);
  EXPECT_EQ(hits[2]["score"].get<double>(), reference_score({1, 1, 0}, {1, 0, 0}));
  EXPECT_EQ(hits[3]["score"], 0.0);

  // A query of 768 values only meets the 768-value row; 1,536 values meets none.
  EXPECT_EQ(hit_ids(search(std::vector<float>(768, 0.5f))), std::vector<std::string>{"wide"});
  EXPECT_EQ(search(std::vector<float>(1536, 0.5f)), json::array());

  // An all-zero query scores every comparable row 0: the first k in scan order.
  json zero = search({0, 0, 0}, 3);
  // All five comparable rows score 0, so the first three inserted win and zero and west are left
  // out.
  EXPECT_EQ(hit_ids(zero), (std::vector<std::string>{"east", "twin-a", "twin-b"}));
  for (const auto& hit : zero) EXPECT_EQ(hit["score"], 0.0);

  // Limits below 1 are raised to 1.
  EXPECT_EQ(search({1, 1, 0}, 0).size(), 1u);
  EXPECT_EQ(search({1, 1, 0}, -7).size(), 1u);
}

TEST(DatabaseMemorySearch, MigratedChunksAreNeverReturned) {
  TempHome home;
  ASSERT_TRUE(database::open_database().ok());
  {
    RawDb db(db_file(home));
    // The row names no message id and no embedding.
    db.exec("INSERT INTO memory_chunks (id, role, content, token_count, created_at) "
            "VALUES ('mem:old', 'memory', 'old note', 2, 1)");
  }
  ok_reply("db_memory_insert", chunk("new", "m1", "user", "x", {1}));
  // The row without an embedding is left out of the search, with no error.
  EXPECT_EQ(hit_ids(search({1}, 100)), std::vector<std::string>{"new"});
  // chunk_count counts only chunks that name a message, so mem:old is not counted.
  EXPECT_EQ(ok_reply("db_memory_status")["chunk_count"], 1);
}

TEST(DatabaseMemorySearch, EmbeddingStoredAsTextFailsTheSearch) {
  TempHome home;
  ASSERT_TRUE(database::open_database().ok());
  {
    RawDb db(db_file(home));
    db.exec("INSERT INTO memory_chunks (id, role, content, embedding, created_at) VALUES ('t', 'user', 'x', 'abcd', 1)");
  }
  // Unlike a malformed blob, which is skipped, a text embedding stops the whole search with an
  // error.
  EXPECT_EQ(error_reply("db_memory_search", {{"embedding", {1}}, {"limit", 5}}),
            "cannot read chunk row: column embedding holds text, expected blob");
}

TEST(DatabaseMemorySearch, LimitAndScanCap) {
  TempHome home;
  // 50,001 chunks: the last one would be the best match but lies past the cap.
  std::vector<std::vector<std::string>> rows;
  std::string sideways = blob_of({1, 0});
  // Each of the 50,000 rows is {1, 0}, which scores 0 against the query {0, 1}.
  for (int i = 0; i < 50'000; ++i) rows.push_back({"c" + std::to_string(i), "", sideways});
  rows.push_back({"last", "", blob_of({0, 1})});
  insert_chunks(home, rows);
  json top = search({0, 1}, 1000);
  // A limit of 1000 is capped at 100 hits.
  ASSERT_EQ(top.size(), 100u);
  // All of them tie at 0, so the first 100 in scan order, c0 to c99, come back.
  for (size_t i = 0; i < top.size(); ++i) ASSERT_EQ(top[i]["id"], "c" + std::to_string(i));
  EXPECT_EQ(top[0]["score"], 0.0);

  RawDb db(db_file(home));
  db.exec("DELETE FROM memory_chunks WHERE id = 'c0'");
  // With c0 gone, 50,000 rows remain, all within the cap, so last is scanned and wins with limit
  // 1.
  EXPECT_EQ(search({0, 1}, 1)[0]["id"], "last");
}

TEST(DatabaseMemoryStatus, CountsAndPendingList) {
  TempHome home;
  // A new file reports all three counts as zero.
  EXPECT_EQ(ok_reply("db_memory_status"), json::parse(R"({"message_count":0,"chunk_count":0,"pending_count":0})"));
  ok_reply("db_save_conversation", {{"id", "c1"}, {"title", "t"}, {"model", ""}, {"provider", ""}, {"workspace", ""}});
  for (const char* role : {"user", "assistant", "tool"}) {
    ok_reply("db_save_message", {{"id", std::string("m-") + role},
                                 {"conversationId", "c1"},
                                 {"role", role},
                                 {"content", role},
                                 {"tokenCount", 1},
                                 {"toolCall", ""},
                                 {"toolResult", ""}});
  }
  ok_reply("db_memory_insert", chunk("k1", "m-user", "user", "user", {1}));
  ok_reply("db_memory_insert", chunk("k2", "", "memory", "free", {1}));
  ok_reply("db_memory_insert", chunk("k3", "not-a-message", "user", "orphan", {1}));
  // chunk_count 2 counts k1 and k3, which name a message id; pending_count 2 counts m-assistant
  // and m-tool, the messages that have no chunk.
  EXPECT_EQ(ok_reply("db_memory_status"), json::parse(R"({"message_count":3,"chunk_count":2,"pending_count":2})"));

  json pending = ok_reply("db_list_pending_messages", {{"limit", 10}});
  ASSERT_EQ(pending.size(), 2u);
  // Pending messages come in the order they were saved here; the limit test below pins
  // oldest-created first.
  EXPECT_EQ(pending[0]["id"], "m-assistant");
  EXPECT_EQ(pending[1]["id"], "m-tool");
  EXPECT_EQ(pending[1]["dirty"], 1);
  EXPECT_EQ(pending[1].size(), 11u);  // a full MessageRow

  ok_reply("db_memory_insert", chunk("k4", "m-assistant", "assistant", "assistant", {1}));
  // k5 names m-tool but has role user, so a chunk's role need not match its message's.
  ok_reply("db_memory_insert", chunk("k5", "m-tool", "user", "tool", {1}));
  EXPECT_EQ(ok_reply("db_memory_status"), json::parse(R"({"message_count":3,"chunk_count":4,"pending_count":0})"));
  // Every message now has a chunk, so nothing is pending.
  EXPECT_EQ(ok_reply("db_list_pending_messages", {{"limit", 10}}), json::array());
}

// The chat turn's question "is anything indexed?": the status's chunk_count
// above zero, read off the index instead of counted.
TEST(DatabaseMemoryStatus, HasChunksAnswersWhetherAnyChunkNamesAMessage) {
  TempHome home;
  EXPECT_EQ(ok_reply("db_memory_has_chunks"), false);  // a new file
  ok_reply("db_memory_insert", chunk("free", "", "memory", "no message", {1}));
  // A chunk with no message id does not count, here or in the status.
  EXPECT_EQ(ok_reply("db_memory_has_chunks"), false);
  EXPECT_EQ(ok_reply("db_memory_status")["chunk_count"], 0);
  ok_reply("db_memory_insert", chunk("k1", "m1", "user", "named", {1}));
  EXPECT_EQ(ok_reply("db_memory_has_chunks"), true);
  EXPECT_EQ(ok_reply("db_memory_status")["chunk_count"], 1);

  // It reads the message index, which holds only chunks that name a message,
  // and stops at its first entry, whatever the table holds.
  RawDb db(db_file(home));
  sqlite3_stmt* plan = nullptr;
  // EXPLAIN QUERY PLAN reports the plan without running the query; column 3 of each row is that
  // step's text.
  const std::string explain = std::string("EXPLAIN QUERY PLAN ") + database::kAnyChunkSql;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), explain.c_str(), -1, &plan, nullptr), SQLITE_OK);
  std::string steps;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    steps += std::string(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3))) + ";";
  }
  sqlite3_finalize(plan);
  // The plan must read the covering index on message ids and must not scan the whole table.
  EXPECT_NE(steps.find("memory_chunks USING COVERING INDEX ix_chunks_message;"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("SCAN memory_chunks;"), std::string::npos) << steps;
}

TEST(DatabaseMemoryStatus, PendingLimitsAndOrder) {
  TempHome home;
  ok_reply("db_save_conversation", {{"id", "c1"}, {"title", "t"}, {"model", ""}, {"provider", ""}, {"workspace", ""}});
  {
    RawDb db(db_file(home));
    std::vector<std::vector<std::string>> rows;
    // Newest first in rowid, except for three that share one millisecond.
    for (int i = 0; i < 101; ++i) rows.push_back({"p" + std::to_string(i), std::to_string(i < 3 ? 1 : 1000 - i)});
    db.insert_rows("INSERT INTO messages (id, conversation_id, role, content, created_at) "
                   "VALUES (?1, 'c1', 'user', 'x', ?2)",
                   rows);
  }
  auto list = [](int64_t limit) { return ok_reply("db_list_pending_messages", {{"limit", limit}}); };
  // Limit 0 is raised to 1.
  EXPECT_EQ(list(0).size(), 1u);
  json all = list(1000);
  // The list is capped at 100, so of the 101 rows the newest, p3 at 997, is left out.
  ASSERT_EQ(all.size(), 100u);
  // Oldest first: the three at created_at 1 in insertion order, then p100 at 900 on up to p4 at
  // 996.
  EXPECT_EQ(all[0]["id"], "p0");
  EXPECT_EQ(all[1]["id"], "p1");
  EXPECT_EQ(all[2]["id"], "p2");
  EXPECT_EQ(all[3]["id"], "p100");
  EXPECT_EQ(all[99]["id"], "p4");
}

}  // namespace
}  // namespace orvane
