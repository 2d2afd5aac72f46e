// The process-wide copy of the chunk vectors behind the memory search: answers
// from the copy are the answers of a fresh read, byte for byte, and any commit
// to the file (this process, another connection, another process) or a file
// replaced under the same path makes the next search read again.
#include <gtest/gtest.h>

#include <random>

#include "database/database.h"
#include "database/memory_chunks.h"
#include "database/vector_cache.h"
#include "database_test_util.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::db_file;
using testing::invoke_in_process;
using testing::ok_reply;
using testing::RawDb;
using testing::TempHome;

std::string blob_of(const std::vector<float>& values) {
  auto bytes = database::embedding_to_blob(values);
  return std::string(bytes.begin(), bytes.end());
}

std::string search_here(const std::vector<float>& query, int64_t limit = 100) {
  Reply reply = invoke_in_process("db_memory_search", {{"embedding", query}, {"limit", limit}});
  EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().message);
  return reply.ok() ? reply->dump() : "";
}

std::vector<float> random_vector(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> small(-3, 3);  // few distinct values: many equal scores
  std::vector<float> v(n);
  for (auto& x : v) x = static_cast<float>(small(rng)) * 0.25f;
  return v;
}

// 203 chunks: runs of 16-value vectors (whole batches and a remainder) broken
// up by 7-value vectors, unusable blobs and duplicates that tie.
void fill(const TempHome& home, std::mt19937& rng) {
  ASSERT_TRUE(database::open_database().ok());
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 203; ++i) {
    std::string blob;
    if (i % 37 == 5) blob = "";
    else if (i % 41 == 9) blob = std::string("\x01\x02\x03", 3);
    else if (i % 11 == 3) blob = blob_of(random_vector(rng, 7));
    else if (i % 13 == 4) blob = rows[0][2];
    else blob = blob_of(random_vector(rng, 16));
    rows.push_back({"k" + std::to_string(i), "m" + std::to_string(i), blob});
  }
  RawDb db(db_file(home));
  db.insert_rows("INSERT INTO memory_chunks (id, message_id, role, content, embedding, created_at) "
                 "VALUES (?1, ?2, 'user', 'text of ' || ?1, ?3, 5)",
                 rows, {false, false, true});
}

TEST(DatabaseVectorCache, AnswersEqualAFreshReadByteForByte) {
  TempHome home;
  std::mt19937 rng(7);
  fill(home, rng);
  for (int round = 0; round < 6; ++round) {
    std::vector<float> query = random_vector(rng, round % 3 == 2 ? 7 : 16);
    for (int64_t limit : {1, 12, 100}) {
      database::drop_chunk_vector_cache();
      std::string fresh = search_here(query, limit);
      uint64_t reads = database::chunk_vector_reads();
      std::string cached = search_here(query, limit);
      EXPECT_EQ(database::chunk_vector_reads(), reads) << "second search read the file again";
      EXPECT_EQ(cached, fresh);
      // Another process never shares the copy.
      auto other = testing::run_invoke("db_memory_search", json{{"embedding", query}, {"limit", limit}}.dump());
      EXPECT_EQ(other.out, cached);
    }
  }
  EXPECT_GT(database::chunk_vector_cache_bytes(), 203u * 16 * sizeof(float) / 2);
}

TEST(DatabaseVectorCache, AnyCommitMakesTheNextSearchReadAgain) {
  TempHome home;
  std::mt19937 rng(11);
  fill(home, rng);
  const std::vector<float> query(16, 0.5f);
  std::string before = search_here(query, 5);
  uint64_t reads = database::chunk_vector_reads();

  // Another connection of this process rewrites one vector in place (same
  // length, same rowid): only the data version tells.
  {
    RawDb db(db_file(home));
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "UPDATE memory_chunks SET embedding = ?1 WHERE id = 'k1'", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    std::string best = blob_of(query);
    sqlite3_bind_blob(stmt, 1, best.data(), static_cast<int>(best.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  json after = json::parse(search_here(query, 5));
  EXPECT_EQ(database::chunk_vector_reads(), reads + 1);
  EXPECT_EQ(after[0]["id"], "k1");
  EXPECT_EQ(after[0]["score"], 1.0);
  EXPECT_NE(after.dump(), before);

  // A commit that touches no chunk still counts: the copy cannot tell.
  ok_reply("db_set_setting", {{"key", "k"}, {"value", "v"}});
  search_here(query, 5);
  EXPECT_EQ(database::chunk_vector_reads(), reads + 2);

  // Another process stores a better match.
  std::vector<float> other = query;
  other[3] = 0.75f;
  ok_reply("db_memory_insert", {{"id", "late"}, {"messageId", ""}, {"conversationId", ""}, {"role", "memory"},
                                {"content", "late"}, {"tokenCount", 1}, {"embedding", other}});
  json last = json::parse(search_here(other, 1));
  EXPECT_EQ(database::chunk_vector_reads(), reads + 3);
  EXPECT_EQ(last[0]["id"], "late");
  // Nothing written since: the copy answers.
  search_here(query, 5);
  EXPECT_EQ(database::chunk_vector_reads(), reads + 3);
}

TEST(DatabaseVectorCache, AFileReplacedUnderTheSamePathIsReadAnew) {
  TempHome home;
  std::mt19937 rng(3);
  fill(home, rng);
  const std::vector<float> query(16, 0.25f);
  ASSERT_NE(json::parse(search_here(query, 3)).size(), 0u);
  // A new file at the same path (the old one is still open in the watch):
  // without its identity checked it could look unchanged.
  fs::remove(db_file(home));
  fs::remove(db_file(home).string() + "-wal");
  fs::remove(db_file(home).string() + "-shm");
  ASSERT_TRUE(database::open_database().ok());
  {
    RawDb db(db_file(home));
    db.insert_rows("INSERT INTO memory_chunks (id, message_id, role, content, embedding, created_at) "
                   "VALUES ('only', '', 'user', 'x', ?1, 1)",
                   {{blob_of(query)}}, {true});
  }
  json hits = json::parse(search_here(query, 3));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["id"], "only");
}

}  // namespace
}  // namespace orvane
