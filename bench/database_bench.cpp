// The database commands on realistic volumes, each against a floor written
// here, independently of the product code, and timed in the same rounds: every
// round runs each arm once, in an order that rotates from round to round, so
// all arms see the same machine load. Prints min and median per arm and their
// ratios to the floor.
// - db_memory_search at 10k x 768, 100k x 768 and 50k x 1,536 (at most the
//   first 50k rows are scanned): the first search after start (the process's
//   connection opened afresh) and the first after the copy of the vectors was
//   released for want of use, against a streaming scan that ranks the same
//   vectors where the engine hands them over (vectorised, single precision,
//   written here); the search with its copy current for reference, and what
//   reading the copy off the request path costs.
// - whether anything is indexed (the chat turn's check) at 10k and 100k
//   messages, against a prepared SELECT 1 on a kept connection; the Settings
//   line's counts for reference.
// - db_search_messages_fts for a rare word, a common word and a two-word
//   phrase at 100k and 1M messages, against the raw work the reply needs: a
//   plain open of the same file, the FTS5 query for the top entries by rank,
//   those messages read by rowid, close.
// - db_save_message of a 400-byte message: time against a plain open, one
//   INSERT of the same row and close; bytes written per save from
//   /proc/self/io. Count fsyncs by running the "save" part under strace:
//     strace -f -c -e trace=fsync,fdatasync build-rel/database_bench save-io
//   (1,000 saves after making the file and one conversation).
// Build Release (-O3): cmake -B build-rel -DCMAKE_BUILD_TYPE=Release, then
//   build-rel/database_bench [memory] [indexed] [fts] [save]
// Data sets live under $ORVANE_BENCH_DIR (default: the current folder), on
// the disk the app would use; a RAM file system reports no bytes written.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "database/conversations.h"
#include "database/database.h"
#include "database/memory_chunks.h"
#if __has_include("database/vector_cache.h")
#include "database/vector_cache.h"
#include "platform/fake/fake_clock.h"
#define ORVANE_HAVE_VECTOR_CACHE 1
#endif
#define ORVANE_HAVE_ANY_CHUNK 1

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Harness

struct Arm {
  std::string name;
  std::function<void()> run;
  std::vector<double> seconds;
  std::function<void()> before = nullptr;  // untimed, before each timed call
};

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Arm 0 is the floor. One warm-up call per arm, then `rounds` rounds; answers
// the arms with their times.
std::vector<Arm> interleave(const std::string& title, std::vector<Arm> arms, int rounds) {
  for (auto& arm : arms) arm.run();
  for (int round = 0; round < rounds; ++round) {
    for (size_t j = 0; j < arms.size(); ++j) {
      Arm& arm = arms[(static_cast<size_t>(round) + j) % arms.size()];
      if (arm.before) arm.before();
      auto start = Clock::now();
      arm.run();
      arm.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  std::printf("%s (%d rounds, arms interleaved)\n", title.c_str(), rounds);
  const double floor_min = min_of(arms[0].seconds);
  const double floor_median = median_of(arms[0].seconds);
  for (const auto& arm : arms) {
    double mn = min_of(arm.seconds), md = median_of(arm.seconds);
    std::printf("  %-34s min %10.3f ms  median %10.3f ms   x floor: min %5.2f  median %5.2f\n", arm.name.c_str(),
                mn * 1e3, md * 1e3, mn / floor_min, md / floor_median);
  }
  std::fflush(stdout);
  return arms;
}

// A HOME/XDG_DATA_HOME of its own on the bench disk; removed at exit.
class DataHome {
 public:
  DataHome() {
    const char* base = std::getenv("ORVANE_BENCH_DIR");
    std::string pattern = (fs::absolute(base != nullptr ? base : ".") / "orvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
  }
  ~DataHome() {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  void activate() const {
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  }
  fs::path db() const { return home_ / "data" / "OrvaneBot" / "database" / "orvane.db"; }

 private:
  fs::path home_;
};

// Plain SQLite, for fixtures and floors.
struct Raw {
  sqlite3* db = nullptr;
  explicit Raw(const fs::path& path, int flags = SQLITE_OPEN_READWRITE) {
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      throw std::runtime_error("open failed");
    }
    sqlite3_busy_timeout(db, 5000);
  }
  ~Raw() { sqlite3_close_v2(db); }
  void exec(const char* sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  sqlite3_stmt* prepare(const char* sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    return stmt;
  }
};

void make_schema(const DataHome& home) {
  home.activate();
  if (!orvane::database::open_database().ok()) throw std::runtime_error("cannot make the database");
}

uint64_t next_random(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// ---------------------------------------------------------------------------
// Memory search

// The floor's ranking: one row's dot product with the query and its sum of
// squares in single precision, eight lanes at a time, straight from where the
// engine holds the blob: the least work a ranking can do per value.
#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void dot_and_norm(const float* query, const float* row, size_t n, float& dot,
                                                      float& norm) {
  __m256 d0 = _mm256_setzero_ps(), d1 = d0, s0 = d0, s1 = d0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 r0 = _mm256_loadu_ps(row + i), r1 = _mm256_loadu_ps(row + i + 8);
    d0 = _mm256_fmadd_ps(_mm256_loadu_ps(query + i), r0, d0);
    d1 = _mm256_fmadd_ps(_mm256_loadu_ps(query + i + 8), r1, d1);
    s0 = _mm256_fmadd_ps(r0, r0, s0);
    s1 = _mm256_fmadd_ps(r1, r1, s1);
  }
  float lanes[8], squares[8];
  _mm256_storeu_ps(lanes, _mm256_add_ps(d0, d1));
  _mm256_storeu_ps(squares, _mm256_add_ps(s0, s1));
  dot = 0;
  norm = 0;
  for (int l = 0; l < 8; ++l) {
    dot += lanes[l];
    norm += squares[l];
  }
  for (; i < n; ++i) {
    dot += query[i] * row[i];
    norm += row[i] * row[i];
  }
}
#else
void dot_and_norm(const float* query, const float* row, size_t n, float& dot, float& norm) {
  dot = 0;
  norm = 0;
  for (size_t i = 0; i < n; ++i) {
    dot += query[i] * row[i];
    norm += row[i] * row[i];
  }
}
#endif

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The floor of a search with nothing in memory: a connection opened read-only,
// one read transaction, every blob of the scanned rows ranked where the engine
// hands it over (no copy), the best 12 kept in a heap, their six reply columns
// read by rowid, closed.
void streaming_rank(const fs::path& db, const std::vector<float>& query, size_t keep) {
  Raw raw(db, SQLITE_OPEN_READONLY);
  raw.exec("BEGIN");
  sqlite3_stmt* scan = raw.prepare("SELECT rowid, embedding FROM memory_chunks ORDER BY rowid LIMIT 50000");
  using Kept = std::pair<float, int64_t>;  // score, rowid; worst on top
  std::vector<Kept> heap;
  auto worse = [](const Kept& a, const Kept& b) { return a.first > b.first; };
  const size_t n = query.size();
  while (sqlite3_step(scan) == SQLITE_ROW) {
    if (static_cast<size_t>(sqlite3_column_bytes(scan, 1)) != n * sizeof(float)) continue;
    float dot, norm;
    dot_and_norm(query.data(), static_cast<const float*>(sqlite3_column_blob(scan, 1)), n, dot, norm);
    const float score = norm > 0 ? dot / std::sqrt(norm) : 0;  // the query's length is the same for every row
    if (heap.size() < keep) {
      heap.emplace_back(score, sqlite3_column_int64(scan, 0));
      std::push_heap(heap.begin(), heap.end(), worse);
    } else if (score > heap.front().first) {
      std::pop_heap(heap.begin(), heap.end(), worse);
      heap.back() = {score, sqlite3_column_int64(scan, 0)};
      std::push_heap(heap.begin(), heap.end(), worse);
    }
  }
  sqlite3_finalize(scan);
  sqlite3_stmt* fetch = raw.prepare(
      "SELECT id, message_id, conversation_id, role, content, created_at FROM memory_chunks WHERE rowid = ?1");
  size_t bytes = 0;
  for (const auto& [score, rowid] : heap) {
    sqlite3_bind_int64(fetch, 1, rowid);
    if (sqlite3_step(fetch) == SQLITE_ROW) bytes += static_cast<size_t>(sqlite3_column_bytes(fetch, 4));
    sqlite3_reset(fetch);
  }
  sqlite3_finalize(fetch);
  raw.exec("COMMIT");
  if (heap.size() != keep || bytes == 0) throw std::runtime_error("floor found no rows");
}

#if ORVANE_HAVE_VECTOR_CACHE
// Copies of the vectors read only when the bench says, so that no arm is timed
// while one is read in the background. A read that went stale meanwhile reads nothing.
struct HeldCopies {
  std::vector<std::function<void()>> queued;
  HeldCopies() {
    orvane::database::set_chunk_vector_builder([this](std::function<void()> read) { queued.push_back(std::move(read)); });
  }
  ~HeldCopies() { orvane::database::set_chunk_vector_builder({}); }
  void run() {
    auto reads = std::move(queued);
    queued.clear();
    for (auto& read : reads) read();
  }
};
#endif

// `page_size` 0: the page size the product gives a new file.
void memory_search(int64_t count, int64_t dims, int rounds, int page_size = 0) {
  DataHome home;
  if (page_size != 0) {
    // Fixed before the product makes its tables: a page size only takes
    // effect on an empty file, and the file keeps it.
    fs::create_directories(home.db().parent_path());
    Raw raw(home.db(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    raw.exec(("PRAGMA page_size = " + std::to_string(page_size) + "; CREATE TABLE fix_page_size(x); DROP TABLE "
              "fix_page_size;").c_str());
  }
  make_schema(home);
  std::vector<float> query(static_cast<size_t>(dims));
  {
    // Written a row at a time: the values of 100k rows need not all be in memory.
    uint64_t state = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(count * 31 + dims);
    auto next_value = [&] { return static_cast<float>(static_cast<double>(next_random(state) >> 11) * 0x1.0p-53 * 2 - 1); };
    std::vector<float> row(static_cast<size_t>(dims));
    Raw raw(home.db());
    raw.exec("BEGIN");
    sqlite3_stmt* insert = raw.prepare(
        "INSERT INTO memory_chunks (id, message_id, conversation_id, role, content, token_count, embedding, created_at)"
        " VALUES (?1, ?2, 'conversation', 'user', ?3, 60, ?4, ?5)");
    std::string content(240, 'w');
    for (int64_t i = 0; i < count; ++i) {
      for (auto& v : row) v = next_value();
      if (i == 0) {
        for (size_t d = 0; d < row.size(); ++d) query[d] = -row[d] * 0.5f + 0.1f;
      }
      std::string id = "m" + std::to_string(i);
      std::string chunk_id = "msg:" + id;
      sqlite3_bind_text(insert, 1, chunk_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, content.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 4, row.data(), static_cast<int>(dims * 4), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 5, 1'700'000'000'000 + i);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert failed");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    raw.exec("COMMIT");
    // Folded into the file as the product keeps its log: a start does not
    // find hundreds of megabytes of log to index first.
    raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  auto search = [&] {
    auto hits = orvane::database::db_memory_search(query, 12);
    if (!hits.ok() || hits->size() != 12) throw std::runtime_error("search failed");
  };
  std::vector<Arm> arms;
  arms.push_back({"floor: streaming scan that ranks", [&] { streaming_rank(home.db(), query, 12); }, {}});
#if ORVANE_HAVE_VECTOR_CACHE
  HeldCopies held;
  auto with_copy = [&] {
    held.run();
    if (orvane::database::chunk_vector_cache_bytes() != 0) return;
    search();
    held.run();
  };
  // The process's connection opened by the search, as after a start.
  arms.push_back({"db_memory_search, first after start", search, {}, [&] {
                    orvane::database::close_database();
                    held.run();
                  }});
  // The copy let go after minutes without a search; the release runs on its
  // own thread, untimed.
  orvane::platform::fake::FakeClock idle_clock(std::chrono::system_clock::now());
  orvane::platform::ScopedClock idle_clock_in_use(idle_clock);
  orvane::database::set_chunk_vector_release({std::chrono::minutes(3), std::chrono::milliseconds(1)});
  arms.push_back({"  same, first after the copy's release", search, {}, [&] {
                    with_copy();
                    idle_clock.advance(std::chrono::minutes(4));
                    while (orvane::database::chunk_vector_cache_bytes() != 0) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                  }});
  arms.push_back({"  same, copy current (for reference)", search, {}, with_copy});
#else
  arms.push_back({"db_memory_search", search, {}});
#endif
  long before = resident_kib();
  auto timed = interleave("db_memory_search " + std::to_string(count) + " x " + std::to_string(dims) + " (" +
                              std::to_string(std::min<int64_t>(count, 50'000) * dims * 4 / 1'000'000) +
                              " MB of vectors scanned, " +
                              (page_size != 0 ? std::to_string(page_size / 1024) + " KB" : std::string("new-file")) +
                              " pages)",
                          std::move(arms), rounds);
#if ORVANE_HAVE_VECTOR_CACHE
  for (size_t a = 1; a <= 2; ++a) {
    std::printf("  %s against the streaming scan: min %.2fx median %.2fx (goal <= 1.5x)\n",
                a == 1 ? "first after start" : "first after the release",
                min_of(timed[a].seconds) / min_of(timed[0].seconds),
                median_of(timed[a].seconds) / median_of(timed[0].seconds));
  }
  // The copy's reading, off the request path, for reference.
  orvane::database::close_database();
  held.run();
  search();
  const auto start = Clock::now();
  held.run();
  std::printf("  reading the copy off the request path: %.1f ms; %.1f MB held; resident %+.1f MB over the run\n",
              std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
              static_cast<double>(orvane::database::chunk_vector_cache_bytes()) / 1e6,
              static_cast<double>(resident_kib() - before) / 1024);
  orvane::database::set_chunk_vector_release({});
  orvane::database::drop_chunk_vector_cache();
#else
  std::printf("  resident %+.1f MB over the run\n", static_cast<double>(resident_kib() - before) / 1024);
#endif
  std::fflush(stdout);
  orvane::database::close_database();
}

// ---------------------------------------------------------------------------
// Whether anything is indexed

// `count` messages in one conversation, each with its chunk (a 4-value
// vector: the vectors play no part here).
void fill_indexed(const DataHome& home, int count) {
  make_schema(home);
  Raw raw(home.db());
  raw.exec("BEGIN");
  raw.exec("INSERT INTO conversations (id, created_at, updated_at) VALUES ('c', 1, 1)");
  sqlite3_stmt* message = raw.prepare(
      "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES (?1, 'c', 'user', ?2, ?3)");
  sqlite3_stmt* chunk = raw.prepare(
      "INSERT INTO memory_chunks (id, message_id, conversation_id, role, content, embedding, created_at) "
      "VALUES ('msg:' || ?1, ?1, 'c', 'user', ?2, x'0000803f0000803f0000803f0000803f', ?3)");
  const std::string text(200, 'x');
  for (int i = 0; i < count; ++i) {
    const std::string id = "m" + std::to_string(i);
    // Every tenth message has no chunk yet.
    for (sqlite3_stmt* stmt : {message, chunk}) {
      if (stmt == chunk && i % 10 == 9) continue;
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, text.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 3, 1'700'000'000'000 + i);
      if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("insert failed");
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(message);
  sqlite3_finalize(chunk);
  raw.exec("COMMIT");
  raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The chat turn's question "is anything indexed?" at two history sizes, each
// against a prepared `SELECT 1` on a connection kept open (what any command
// costs at least); the counts of the Settings line for reference.
void any_indexed(int rounds) {
  std::vector<double> medians, minimums;
  for (int count : {10'000, 100'000}) {
    DataHome home;
    fill_indexed(home, count);
    Raw kept(home.db(), SQLITE_OPEN_READONLY);
    sqlite3_stmt* one = kept.prepare("SELECT 1");
    // A hundred calls per timing: one call is a few microseconds.
    constexpr int kCalls = 100;
    std::vector<Arm> arms;
    arms.push_back({"floor: SELECT 1 on a kept connection x100", [&] {
                      for (int i = 0; i < kCalls; ++i) {
                        sqlite3_step(one);
                        sqlite3_reset(one);
                      }
                    }, {}});
#if ORVANE_HAVE_ANY_CHUNK
    arms.push_back({"db_memory_has_chunks x100", [] {
                      for (int i = 0; i < kCalls; ++i) {
                        auto any = orvane::database::db_memory_has_chunks();
                        if (!any.ok() || *any != true) throw std::runtime_error("has_chunks failed");
                      }
                    }, {}});
#endif
    arms.push_back({"db_memory_status (Settings) x1", [] {
                      if (!orvane::database::db_memory_status().ok()) throw std::runtime_error("status failed");
                    }, {}});
    auto timed = interleave("whether anything is indexed, " + std::to_string(count) + " messages", std::move(arms), rounds);
    minimums.push_back(min_of(timed[1].seconds));
    medians.push_back(median_of(timed[1].seconds));
    sqlite3_finalize(one);
    orvane::database::close_database();
  }
  std::printf("  the chat turn's check (arm 1) at 100k against 10k messages: min %.2fx median %.2fx (goal <= 1.2x)\n",
              minimums[1] / minimums[0], medians[1] / medians[0]);
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Full-text search

// `count` messages in 100 conversations: Zipf-distributed words of a
// 5,000-word vocabulary, "open source" in 2% of them, "zyxquark" in 1 of 50,000.
void fill_messages(const DataHome& home, int count) {
  make_schema(home);
  Raw raw(home.db());
  raw.exec("BEGIN");
  for (int c = 0; c < 100; ++c) {
    raw.exec(("INSERT INTO conversations (id, created_at, updated_at) VALUES ('c" + std::to_string(c) + "', 1, 1)")
                 .c_str());
  }
  std::vector<std::string> vocabulary = {"the", "open", "source"};
  for (int w = 3; w < 5000; ++w) vocabulary.push_back("w" + std::to_string(w * 7919 % 100'003));
  std::vector<double> weights;
  for (size_t w = 0; w < vocabulary.size(); ++w) weights.push_back(1.0 / static_cast<double>(w + 1));
  std::mt19937_64 rng(42);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  sqlite3_stmt* insert = raw.prepare(
      "INSERT INTO messages (id, conversation_id, role, content, created_at, dirty) VALUES (?1, ?2, 'user', ?3, ?4, 1)");
  for (int i = 0; i < count; ++i) {
    std::string content;
    for (int w = 0; w < 24; ++w) content += vocabulary[pick(rng)] + " ";
    if (i % 50 == 7) content += "open source ";
    if (i % 50'000 == 11) content += "zyxquark ";
    std::string id = "m" + std::to_string(i), conversation = "c" + std::to_string(i % 100);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, conversation.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, 1'700'000'000'000 + i);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert failed");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  raw.exec("COMMIT");
  raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The floor: what any answer needs, on a connection kept open with its
// statements prepared once, in one read transaction (FTS5 reads faster inside
// an explicit one). The best k entries by rank inside FTS5, each message read
// by rowid.
struct RawFts {
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* end = nullptr;
  sqlite3_stmt* top = nullptr;
  sqlite3_stmt* row = nullptr;
  explicit RawFts(const Raw& raw)
      : begin(raw.prepare("BEGIN")),
        end(raw.prepare("COMMIT")),
        // Ties broken by rowid, as the answer needs; it also keeps the sort out
        // of FTS5's own rank ordering, which is the slower of the two for common words.
        top(raw.prepare("SELECT rowid, rank FROM messages_fts WHERE messages_fts MATCH ?1 ORDER BY rank, rowid LIMIT ?2")),
        row(raw.prepare("SELECT id, conversation_id, role, content, created_at FROM messages WHERE rowid = ?1")) {}
  ~RawFts() {
    for (sqlite3_stmt* stmt : {row, top, end, begin}) sqlite3_finalize(stmt);
  }
  static void once(sqlite3_stmt* stmt) {
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  size_t run(const std::string& phrase, int k) {
    once(begin);
    sqlite3_bind_text(top, 1, phrase.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(top, 2, k);
    size_t bytes = 0;
    while (sqlite3_step(top) == SQLITE_ROW) {
      sqlite3_bind_int64(row, 1, sqlite3_column_int64(top, 0));
      if (sqlite3_step(row) == SQLITE_ROW) bytes += static_cast<size_t>(sqlite3_column_bytes(row, 3));
      sqlite3_reset(row);
    }
    sqlite3_reset(top);
    once(end);
    return bytes;
  }
};

void fts(int count, int rounds) {
  DataHome home;
  fill_messages(home, count);
  const char* queries[][2] = {{"rare word", "zyxquark"}, {"common word", "the"}, {"phrase", "open source"}};
  Raw kept(home.db());
  RawFts raw_fts(kept);
  for (const auto& [label, query] : queries) {
    const std::string phrase = std::string("\"") + query + "\"";
    volatile size_t sink = 0;
    std::vector<Arm> arms;
    arms.push_back({"floor: FTS5 top 12, read them", [&] { sink = sink + raw_fts.run(phrase, 12); }, {}});
    arms.push_back({"db_search_messages_fts", [&] {
                      auto hits = orvane::database::db_search_messages_fts(query, 12);
                      if (!hits.ok() || hits->empty()) throw std::runtime_error("search failed");
                    }, {}});
    interleave("db_search_messages_fts, " + std::string(label) + " \"" + query + "\", " + std::to_string(count) +
                   " messages",
               std::move(arms), rounds);
  }
}

// ---------------------------------------------------------------------------
// Message saves

struct Io {
  long long wchar = 0, write_bytes = 0, syscw = 0;
};
Io io_now() {
  Io io;
  std::ifstream file("/proc/self/io");
  std::string key;
  long long value;
  while (file >> key >> value) {
    if (key == "wchar:") io.wchar = value;
    if (key == "write_bytes:") io.write_bytes = value;
    if (key == "syscw:") io.syscw = value;
  }
  return io;
}

// `rounds` 0: only the bytes of 1,000 saves (run it under strace to count fsyncs).
void saves(int rounds) {
  DataHome home;
  make_schema(home);
  if (!orvane::database::db_save_conversation("c1", "bench", "m", "p", "").ok()) throw std::runtime_error("conv");
  const std::string content(400, 'x');
  int next = 0;
  auto save = [&] {
    auto saved = orvane::database::db_save_message("m" + std::to_string(next++), "c1", "assistant", content, 100, "", "");
    if (!saved.ok()) throw std::runtime_error(saved.error().message);
  };
  // Bytes first, alone: 1,000 saves in a row, checkpoints included.
  const int n = 1000;
  Io before = io_now();
  for (int i = 0; i < n; ++i) save();
  Io after = io_now();
  std::printf("db_save_message of a 400-byte message, %d saves (page size %d):\n", n,
              [&] {
                Raw raw(home.db());
                sqlite3_stmt* s = raw.prepare("PRAGMA page_size");
                sqlite3_step(s);
                int v = sqlite3_column_int(s, 0);
                sqlite3_finalize(s);
                return v;
              }());
  std::printf("  bytes written per save: write_bytes %.0f (%.1fx the message), wchar %.0f (%.1fx); write calls %.1f\n",
              double(after.write_bytes - before.write_bytes) / n, double(after.write_bytes - before.write_bytes) / n / 400,
              double(after.wchar - before.wchar) / n, double(after.wchar - before.wchar) / n / 400,
              double(after.syscw - before.syscw) / n);

  if (rounds == 0) return;  // only the product's saves, for counting fsyncs

  // The bytes floor: the same transaction (row, its conversation) on a kept
  // connection with SQLite's own checkpoints. Every table and index a save
  // touches gets one page frame in the log, whoever writes it.
  {
    Raw kept(home.db());
    sqlite3_stmt* insert = kept.prepare(
        "INSERT INTO messages (id, conversation_id, role, content, created_at, token_count, tool_call, tool_result,"
        " dirty) VALUES (?1, 'c1', 'assistant', ?2, ?3, 100, '', '', 1)");
    sqlite3_stmt* touch =
        kept.prepare("UPDATE conversations SET updated_at = ?1, dirty = 1, message_count = message_count + 1 WHERE id = 'c1'");
    Io floor_before = io_now();
    for (int i = 0; i < n; ++i) {
      kept.exec("BEGIN IMMEDIATE");
      std::string id = "b" + std::to_string(i);
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, content.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 3, 1'800'000'000'000 + i);
      sqlite3_bind_int64(touch, 1, 1'800'000'000'000 + i);
      if (sqlite3_step(insert) != SQLITE_DONE || sqlite3_step(touch) != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(kept.db));
      }
      sqlite3_reset(insert);
      sqlite3_reset(touch);
      kept.exec("COMMIT");
    }
    Io floor_after = io_now();
    sqlite3_finalize(insert);
    sqlite3_finalize(touch);
    const double floor_bytes = double(floor_after.wchar - floor_before.wchar) / n;
    std::printf("  floor (same transaction, kept connection): wchar %.0f per save (%.1fx the message); "
                "db_save_message %.2fx the floor\n",
                floor_bytes, floor_bytes / 400, double(after.wchar - before.wchar) / n / floor_bytes);
  }

  int floor_next = 0;
  Raw kept(home.db());
  std::vector<Arm> arms;
  arms.push_back({"floor: INSERT the row (kept connection)", [&] {
                    sqlite3* db = kept.db;
                    sqlite3_stmt* insert = nullptr;
                    sqlite3_prepare_v2(db,
                                       "INSERT INTO messages (id, conversation_id, role, content, created_at, token_count,"
                                       " tool_call, tool_result, dirty) VALUES (?1, 'c1', 'assistant', ?2, 1, 100, '', '', 1)",
                                       -1, &insert, nullptr);
                    std::string id = "f" + std::to_string(floor_next++);
                    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(insert, 2, content.c_str(), -1, SQLITE_STATIC);
                    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
                    sqlite3_finalize(insert);
                  }, {}});
  arms.push_back({"db_save_message", save, {}});
  interleave("db_save_message of a 400-byte message", std::move(arms), rounds);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> parts(argv + 1, argv + argc);
  auto wanted = [&](const char* name) { return parts.empty() || std::find(parts.begin(), parts.end(), name) != parts.end(); };
  try {
    if (parts.size() == 1 && parts[0] == "save-io") {
      saves(0);
      return 0;
    }
    if (wanted("memory")) {
      memory_search(10'000, 768, 15);
      memory_search(100'000, 768, 11);
      memory_search(50'000, 1536, 11);
    }
    if (wanted("indexed")) any_indexed(31);
    // The full read a stale copy costs, on the page sizes new and older files have.
    if (std::find(parts.begin(), parts.end(), "pages") != parts.end()) {
      memory_search(50'000, 1536, 9, 4096);
      memory_search(50'000, 1536, 9, 65536);
    }
    if (wanted("fts")) {
      fts(100'000, 31);
      fts(1'000'000, 21);
    }
    if (wanted("save")) saves(200);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
