// The process-wide copy of the chunk vectors behind the memory search: a search
// without a copy ranks the rows as it reads them and answers what the plain
// formula ranks; the copy is read afterwards, elsewhere, and laid in only while
// still current; answers from the copy are those of a fresh read, byte for
// byte; a commit by
// another connection or process, or a file replaced under the same path, makes
// the next search read again, while this process's own commits are laid into
// the copy. A copy no search has used for three minutes is let go and read
// again by the next search.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "database/database.h"
#include "database/memory_chunks.h"
#include "database/vector_cache.h"
#include "database/vector_rank.h"
#include "database_test_util.h"
#include "platform/fake/fake_clock.h"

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
void fill(const TempHome& home, std::mt19937& rng, int count = 203, size_t dims = 16) {
  ASSERT_TRUE(database::open_database().ok());
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < count; ++i) {
    std::string blob;
    if (i % 37 == 5) blob = "";
    else if (i % 41 == 9) blob = std::string("\x01\x02\x03", 3);
    else if (i % 11 == 3) blob = blob_of(random_vector(rng, 7));
    else if (i % 13 == 4) blob = rows[0][2];
    else blob = blob_of(random_vector(rng, dims));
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
      // Every score is the plain formula's, to the last bit.
      RawDb db(db_file(home));
      for (const auto& hit : json::parse(cached)) {
        const std::string bytes =
            db.text("SELECT embedding FROM memory_chunks WHERE id = '" + hit["id"].get<std::string>() + "'");
        std::vector<float> stored(bytes.size() / sizeof(float));
        std::memcpy(stored.data(), bytes.data(), stored.size() * sizeof(float));
        EXPECT_EQ(hit["score"].get<double>(), database::cosine_score(query, stored)) << hit["id"];
      }
      // Another process never shares the copy.
      auto other = testing::run_invoke("db_memory_search", json{{"embedding", query}, {"limit", limit}}.dump());
      EXPECT_EQ(other.out, cached);
    }
  }
  EXPECT_GT(database::chunk_vector_cache_bytes(), 203u * 16 * sizeof(float) / 2);
}

// The answer with no copy kept: what every answer from the copy must equal.
std::string fresh_search(const std::vector<float>& query, int64_t limit) {
  database::drop_chunk_vector_cache();
  return search_here(query, limit);
}

// Runs SQL through the process's shared connection, as the database commands do.
void exec_shared(const std::string& sql) {
  auto conn = database::open_database();
  ASSERT_TRUE(conn.ok());
  auto done = conn->exec(sql.c_str());
  ASSERT_TRUE(done.ok()) << done.error().message << " in: " << sql;
}

json memory_insert_args(const std::string& id, const std::vector<float>& embedding) {
  return {{"id", id},           {"messageId", ""}, {"conversationId", ""}, {"role", "memory"},
          {"content", "note " + id}, {"tokenCount", 1}, {"embedding", embedding}};
}

TEST(DatabaseVectorCache, CommitsOfOtherConnectionsMakeTheNextSearchReadAgain) {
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

  // Another connection deletes chunks.
  RawDb(db_file(home)).exec("DELETE FROM memory_chunks WHERE id IN ('k1', 'k2', 'k150')");
  std::string without = search_here(query, 100);
  EXPECT_EQ(database::chunk_vector_reads(), reads + 2);
  EXPECT_EQ(without.find("\"k1\""), std::string::npos);
  EXPECT_EQ(without, fresh_search(query, 100));

  // Another process stores a better match.
  std::vector<float> other = query;
  other[3] = 0.75f;
  ok_reply("db_memory_insert", memory_insert_args("late", other));
  reads = database::chunk_vector_reads();
  json last = json::parse(search_here(other, 1));
  EXPECT_EQ(database::chunk_vector_reads(), reads + 1);
  EXPECT_EQ(last[0]["id"], "late");
  // Nothing written since: the copy answers.
  search_here(query, 5);
  EXPECT_EQ(database::chunk_vector_reads(), reads + 1);
}

TEST(DatabaseVectorCache, ThisProcesssOwnCommitsAreLaidIntoTheCopy) {
  TempHome home;
  std::mt19937 rng(5);
  fill(home, rng);
  const std::vector<float> query = random_vector(rng, 16);
  search_here(query, 12);
  const uint64_t reads = database::chunk_vector_reads();

  // What a chat turn commits before it searches: a conversation, a message,
  // a setting, then new chunks and a changed one, all through the commands.
  ASSERT_TRUE(invoke_in_process("db_save_conversation", {{"id", "c1"}, {"title", "t"}, {"model", ""},
                                                         {"provider", ""}, {"workspace", ""}})
                  .ok());
  ASSERT_TRUE(invoke_in_process("db_save_message", {{"id", "m1"}, {"conversationId", "c1"}, {"role", "user"},
                                                    {"content", "hello"}, {"tokenCount", 1}, {"toolCall", ""},
                                                    {"toolResult", ""}})
                  .ok());
  ASSERT_TRUE(invoke_in_process("db_set_setting", {{"key", "k"}, {"value", "v"}}).ok());
  // Enough saved that the log is folded into the file on the way.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(invoke_in_process("db_save_message", {{"id", "long" + std::to_string(i)}, {"conversationId", "c1"},
                                                      {"role", "user"}, {"content", std::string(4000, 'x')},
                                                      {"tokenCount", 1}, {"toolCall", ""}, {"toolResult", ""}})
                    .ok());
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(invoke_in_process("db_memory_insert", memory_insert_args("n" + std::to_string(i),
                                                                         random_vector(rng, 16)))
                    .ok());
  }
  ASSERT_TRUE(invoke_in_process("db_memory_insert", memory_insert_args("n1", query)).ok());  // same id: updated
  std::string laid_in = search_here(query, 12);
  EXPECT_EQ(database::chunk_vector_reads(), reads) << "the process's own commits made the copy read again";
  EXPECT_EQ(json::parse(laid_in)[0]["id"], "n1");
  EXPECT_EQ(laid_in, fresh_search(query, 12));
}

// Changes through the shared connection that the copy cannot lay in where a
// fresh read would put them, and ones it can: every answer equals a fresh read.
TEST(DatabaseVectorCache, EveryChangeThroughTheSharedConnectionAnswersLikeAFreshRead) {
  struct Case {
    const char* what;
    std::string sql;
  };
  std::mt19937 rng(23);
  const std::string other16 = blob_of(random_vector(rng, 16));
  auto hex = [](const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out = "x'";
    for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out + "'";
  };
  const Case cases[] = {
      {"vector rewritten, same length", "UPDATE memory_chunks SET embedding = " + hex(other16) + " WHERE id = 'k7'"},
      {"vector rewritten, other length", "UPDATE memory_chunks SET embedding = x'0000803f' WHERE id = 'k8'"},
      {"unusable blob made usable", "UPDATE memory_chunks SET embedding = " + hex(other16) + " WHERE id = 'k5'"},
      {"usable blob made unusable", "UPDATE memory_chunks SET embedding = x'01' WHERE id = 'k10'"},
      {"one chunk deleted", "DELETE FROM memory_chunks WHERE id = 'k20'"},
      {"unusable chunk deleted", "DELETE FROM memory_chunks WHERE id = 'k42'"},
      {"every chunk deleted", "DELETE FROM memory_chunks"},
      {"replaced on a conflict", "INSERT OR REPLACE INTO memory_chunks (id, message_id, role, content, embedding, "
                                 "created_at) VALUES ('r', 'm6', 'user', 'x', " + hex(other16) + ", 9)"},
      {"row added with an unusable blob", "INSERT INTO memory_chunks (id, role, content, created_at) "
                                          "VALUES ('mem:z', 'memory', 'z', 9)"},
      {"rolled back", "BEGIN; UPDATE memory_chunks SET embedding = x'' WHERE id = 'k11'; "
                      "INSERT INTO memory_chunks (id, role, content, embedding, created_at) VALUES ('rb', 'user', "
                      "'x', " + hex(other16) + ", 9); ROLLBACK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    std::mt19937 fill_rng(13);
    fill(home, fill_rng);
    const std::vector<float> query = random_vector(rng, 16);
    search_here(query, 100);
    exec_shared(c.sql);
    std::string answer = search_here(query, 100);
    EXPECT_EQ(answer, fresh_search(query, 100));
  }
}

TEST(DatabaseVectorCache, ChunksTableRemadeByAnotherConnectionIsStillFollowed) {
  TempHome home;
  std::mt19937 rng(31);
  fill(home, rng);
  const std::vector<float> query = random_vector(rng, 16);
  search_here(query, 20);
  {
    // What a migration elsewhere may do: the table dropped and made again
    // (this connection's notes on it go with it).
    RawDb db(db_file(home));
    std::string ddl = db.column("SELECT sql FROM sqlite_master WHERE name = 'memory_chunks'").at(0);
    db.exec("BEGIN; CREATE TABLE keep AS SELECT rowid AS r, * FROM memory_chunks; DROP TABLE memory_chunks; " + ddl +
            "; INSERT INTO memory_chunks (rowid, id, message_id, conversation_id, role, content, token_count, "
            "embedding, created_at) SELECT * FROM keep; DROP TABLE keep; COMMIT");
  }
  EXPECT_EQ(search_here(query, 20), fresh_search(query, 20));
  // Changes of this process after that are still laid in (or read afresh).
  ASSERT_TRUE(invoke_in_process("db_memory_insert", memory_insert_args("after", query)).ok());
  exec_shared("UPDATE memory_chunks SET embedding = x'' WHERE id = 'k0'");
  std::string answer = search_here(query, 20);
  EXPECT_EQ(json::parse(answer)[0]["id"], "after");
  EXPECT_EQ(answer, fresh_search(query, 20));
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

// The plain formula's answer, worked out here from the stored rows: the first
// 50,000 rows by rowid, vectors of the query's length with finite values,
// scored in double precision, best first with ties in scan order.
json reference_answer(const TempHome& home, const std::vector<float>& query, size_t limit) {
  RawDb db(db_file(home));
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db.get(),
                               "SELECT id, embedding FROM memory_chunks ORDER BY rowid LIMIT 50000", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  std::vector<std::pair<double, std::string>> scored;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(stmt, 1));
    if (bytes != query.size() * sizeof(float)) continue;
    std::vector<float> s(query.size());
    std::memcpy(s.data(), sqlite3_column_blob(stmt, 1), bytes);
    double dot = 0, a = 0, b = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const double q = query[i], v = s[i];
      dot += q * v;
      a += v * v;
      b += q * q;
    }
    if (!std::isfinite(a)) continue;
    const double score = a <= 0 || b <= 0 ? 0 : dot / (std::sqrt(a) * std::sqrt(b));
    scored.emplace_back(score, reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  json answer = json::array();
  for (size_t i = 0; i < scored.size() && i < limit; ++i) {
    answer.push_back({{"id", scored[i].second}, {"score", scored[i].first}});
  }
  return answer;
}

json ids_and_scores(const std::string& reply) {
  json out = json::array();
  for (const auto& hit : json::parse(reply)) out.push_back({{"id", hit["id"]}, {"score", hit["score"]}});
  return out;
}

// Copies are read only when the test runs them.
class HeldCopies {
 public:
  HeldCopies() {
    database::drop_chunk_vector_cache();
    database::set_chunk_vector_builder([this](std::function<void()> read) {
      std::lock_guard guard(lock_);
      queued_.push_back(std::move(read));
    });
  }
  ~HeldCopies() {
    testing::read_copies_inline();
    database::drop_chunk_vector_cache();
  }
  size_t queued() {
    std::lock_guard guard(lock_);
    return queued_.size();
  }
  void run() {
    std::vector<std::function<void()>> reads;
    {
      std::lock_guard guard(lock_);
      reads.swap(queued_);
    }
    for (auto& read : reads) read();
  }

 private:
  std::mutex lock_;
  std::vector<std::function<void()>> queued_;
};

TEST(DatabaseVectorCache, ASearchWithoutACopyRanksWhileReadingAsThePlainFormula) {
  TempHome home;
  std::mt19937 rng(17);
  fill(home, rng);
  // A row of values too large to square (passed over) and one all zero (score 0).
  {
    RawDb db(db_file(home));
    std::vector<float> huge(16, 3e38f);
    db.insert_rows("INSERT INTO memory_chunks (id, role, content, embedding, created_at) "
                   "VALUES (?1, 'memory', 'x', ?2, 5)",
                   {{"huge", blob_of(huge)}, {"zero", blob_of(std::vector<float>(16, 0.0f))}}, {false, true});
  }
  HeldCopies held;
  struct Case {
    const char* what;
    std::vector<float> query;
    int64_t limit;
  };
  const Case cases[] = {
      {"16 values, the best one", random_vector(rng, 16), 1},
      {"16 values, a dozen with ties", random_vector(rng, 16), 12},
      {"16 values, all of them", random_vector(rng, 16), 100},
      {"7 values: the few rows of that length", random_vector(rng, 7), 100},
      {"a length no row has", std::vector<float>(5, 1.0f), 100},
      {"the duplicated row itself", {}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> query = c.query;
    if (query.empty()) {
      const std::string first = RawDb(db_file(home)).text("SELECT embedding FROM memory_chunks WHERE id = 'k0'");
      query.resize(first.size() / sizeof(float));
      std::memcpy(query.data(), first.data(), first.size());
    }
    const std::string streamed = search_here(query, c.limit);
    EXPECT_EQ(database::chunk_vector_cache_bytes(), 0u) << "the search built a copy";
    EXPECT_EQ(ids_and_scores(streamed), reference_answer(home, query, static_cast<size_t>(c.limit)));
    // The copy, once read, answers the same, byte for byte.
    held.run();
    ASSERT_GT(database::chunk_vector_cache_bytes(), 0u);
    EXPECT_EQ(search_here(query, c.limit), streamed);
    database::drop_chunk_vector_cache();
  }
}

// A copy of millions of values is ranked in parts on several threads; the
// duplicates of the first row tie across every part's edges.
TEST(DatabaseVectorCache, ALargeCopyRankedInPartsAnswersLikeOnePass) {
  TempHome home;
  std::mt19937 rng(11);
  fill(home, rng, 6'000, 1'024);
  RawDb db(db_file(home));
  const std::string first = db.text("SELECT embedding FROM memory_chunks WHERE id = 'k0'");
  std::vector<float> tied(first.size() / sizeof(float));
  std::memcpy(tied.data(), first.data(), first.size());
  HeldCopies held;
  for (const auto& query : {tied, random_vector(rng, 1'024), random_vector(rng, 7)}) {
    for (int64_t limit : {1, 12, 100}) {
      const std::string streamed = search_here(query, limit);
      ASSERT_EQ(database::chunk_vector_cache_bytes(), 0u) << "the search built a copy";
      held.run();
      ASSERT_GT(database::chunk_vector_cache_bytes(), 6'000u * 1'024 * sizeof(float) / 2);
      EXPECT_EQ(search_here(query, limit), streamed) << "limit " << limit;
      EXPECT_EQ(json::parse(streamed).size(), static_cast<size_t>(limit));
      database::drop_chunk_vector_cache();
    }
  }
}

TEST(DatabaseVectorCache, NoChunksAnswersAnEmptyListWithOrWithoutACopy) {
  TempHome home;
  ASSERT_TRUE(database::open_database().ok());
  HeldCopies held;
  EXPECT_EQ(search_here({1, 2, 3}, 12), "[]");
  held.run();
  EXPECT_EQ(search_here({1, 2, 3}, 12), "[]");
  EXPECT_EQ(held.queued(), 0u) << "the empty copy was not used";
}

TEST(DatabaseVectorCache, TheCopyIsReadAfterTheSearchAndOnlyOnce) {
  TempHome home;
  std::mt19937 rng(29);
  fill(home, rng);
  HeldCopies held;
  const std::vector<float> query = random_vector(rng, 16);
  const uint64_t reads = database::chunk_vector_reads();
  const std::string first = search_here(query, 12);
  EXPECT_EQ(held.queued(), 1u);
  EXPECT_EQ(database::chunk_vector_reads(), reads) << "the search read a copy itself";
  // Other store commands, and searches, answer while the copy is on its way;
  // one copy is asked for, not one per search.
  ASSERT_TRUE(invoke_in_process("db_set_setting", {{"key", "k"}, {"value", "v"}}).ok());
  EXPECT_EQ(search_here(query, 12), first);
  EXPECT_EQ(held.queued(), 1u);
  held.run();
  EXPECT_EQ(database::chunk_vector_reads(), reads + 1);
  EXPECT_EQ(search_here(query, 12), first);
  EXPECT_EQ(held.queued(), 0u);
}

// What may happen between the search that asks for a copy and the copy's
// reading; after it, every answer equals one ranked while reading.
TEST(DatabaseVectorCache, ChangesWhileTheCopyIsReadAnswerLikeAFreshRead) {
  struct Case {
    const char* what;
    std::function<void(const TempHome&, const std::vector<float>&)> meanwhile;
    bool laid_in;     // the copy read is laid in
    bool asks_again;  // the next search finds it stale and asks for another
  };
  const Case cases[] = {
      {"this process stores a better chunk",
       [](const TempHome&, const std::vector<float>& query) {
         ASSERT_TRUE(invoke_in_process("db_memory_insert", memory_insert_args("own", query)).ok());
       },
       true, false},
      {"this process empties a vector",
       [](const TempHome&, const std::vector<float>&) {
         exec_shared("UPDATE memory_chunks SET embedding = x'' WHERE id = 'k3'");
       },
       true, false},
      {"another connection rewrites a vector",
       [](const TempHome& home, const std::vector<float>&) {
         RawDb(db_file(home)).exec("UPDATE memory_chunks SET embedding = x'0000803f' WHERE id = 'k6'");
       },
       true, true},
      {"the copy is dropped", [](const TempHome&, const std::vector<float>&) { database::drop_chunk_vector_cache(); },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    std::mt19937 rng(41);
    fill(home, rng);
    HeldCopies held;
    const std::vector<float> query = random_vector(rng, 16);
    search_here(query, 100);
    ASSERT_EQ(held.queued(), 1u);
    c.meanwhile(home, query);
    const uint64_t reads = database::chunk_vector_reads();
    held.run();
    EXPECT_EQ(database::chunk_vector_reads(), reads + (c.laid_in ? 1 : 0));
    const std::string answer = search_here(query, 100);
    EXPECT_EQ(held.queued(), c.asks_again ? 1u : 0u);
    EXPECT_EQ(ids_and_scores(answer), reference_answer(home, query, 100));
    EXPECT_EQ(answer, fresh_search(query, 100));
  }
}

TEST(DatabaseVectorCache, TheBlockingPoolReadsTheCopy) {
  TempHome home;
  std::mt19937 rng(43);
  fill(home, rng);
  database::drop_chunk_vector_cache();
  database::set_chunk_vector_builder({});
  const std::vector<float> query = random_vector(rng, 16);
  const uint64_t reads = database::chunk_vector_reads();
  const std::string first = search_here(query, 12);
  // Waits for the pool's event, not for a time: the deadline only ends a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (database::chunk_vector_reads() == reads && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  testing::read_copies_inline();
  ASSERT_EQ(database::chunk_vector_reads(), reads + 1);
  EXPECT_EQ(search_here(query, 12), first);
  EXPECT_EQ(database::chunk_vector_reads(), reads + 1);
}

// A fake clock for the release, and a quick look every few milliseconds; the
// build's timing is back, and the copy gone, before the clock is.
struct FastRelease {
  platform::fake::FakeClock clock;
  platform::ScopedClock in_use{clock};
  FastRelease() { database::set_chunk_vector_release({std::chrono::minutes(3), std::chrono::milliseconds(2)}); }
  ~FastRelease() {
    database::set_chunk_vector_release({});
    database::drop_chunk_vector_cache();
  }
};

bool copy_released_within(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (database::chunk_vector_cache_bytes() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(DatabaseVectorCache, AnUnusedCopyIsReleasedAndReadAgainByTheNextSearch) {
  TempHome home;
  std::mt19937 rng(11);
  fill(home, rng);
  FastRelease release;
  database::drop_chunk_vector_cache();
  const std::vector<float> query = random_vector(rng, 16);
  const std::string answer = search_here(query, 20);
  ASSERT_GT(database::chunk_vector_cache_bytes(), 0u);

  // Each search starts the wait again: four minutes in all, never three idle.
  release.clock.advance(std::chrono::minutes(2));
  EXPECT_EQ(search_here(query, 20), answer);
  release.clock.advance(std::chrono::minutes(2));
  EXPECT_FALSE(copy_released_within(std::chrono::milliseconds(50)));
  const uint64_t reads = database::chunk_vector_reads();

  release.clock.advance(std::chrono::minutes(1));
  EXPECT_TRUE(copy_released_within(std::chrono::seconds(5)));
  EXPECT_EQ(search_here(query, 20), answer);
  EXPECT_EQ(database::chunk_vector_reads(), reads + 1);
  EXPECT_GT(database::chunk_vector_cache_bytes(), 0u);
}

}  // namespace
}  // namespace orvane
