// The database commands on realistic volumes, each against a floor written
// here, independently of the product code, and timed in the same rounds: every
// round runs each arm once, in an order that rotates from round to round, so
// all arms see the same machine load. Prints min and median per arm and their
// ratios to the floor.
// - db_memory_search over 50k chunks of 1,536 values (and 10k of 768): warm
//   (the process-wide copy is current), after this process's and another
//   connection's commits, and the first search after the copy was released
//   for want of use (the vectors read from the file into fresh memory),
//   against a vectorised one-thread streaming read of the same floats; also
//   the memory the copy holds.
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
//   build-rel/database_bench [memory] [fts] [save]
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

// The floor: every stored float read once, eight lanes at a time, into four
// independent sums so the loads, not the additions, set the pace.
#if defined(__x86_64__)
__attribute__((target("avx2"))) float stream_floats(const float* values, size_t count) {
  __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    a = _mm256_add_ps(a, _mm256_loadu_ps(values + i));
    b = _mm256_add_ps(b, _mm256_loadu_ps(values + i + 8));
    c = _mm256_add_ps(c, _mm256_loadu_ps(values + i + 16));
    d = _mm256_add_ps(d, _mm256_loadu_ps(values + i + 24));
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, _mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(c, d)));
  float sum = 0;
  for (float lane : lanes) sum += lane;
  for (; i < count; ++i) sum += values[i];
  return sum;
}
#else
float stream_floats(const float* values, size_t count) {
  float sum = 0;
  for (size_t i = 0; i < count; ++i) sum += values[i];
  return sum;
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
  std::vector<float> values(static_cast<size_t>(count * dims));
  uint64_t state = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(count * 31 + dims);
  for (auto& v : values) v = static_cast<float>(static_cast<double>(next_random(state) >> 11) * 0x1.0p-53 * 2 - 1);
  std::vector<float> query(values.begin(), values.begin() + dims);
  for (auto& v : query) v = -v * 0.5f + 0.1f;
  {
    Raw raw(home.db());
    raw.exec("BEGIN");
    sqlite3_stmt* insert = raw.prepare(
        "INSERT INTO memory_chunks (id, message_id, conversation_id, role, content, token_count, embedding, created_at)"
        " VALUES (?1, ?2, 'conversation', 'user', ?3, 60, ?4, ?5)");
    std::string content(240, 'w');
    for (int64_t i = 0; i < count; ++i) {
      std::string id = "m" + std::to_string(i);
      std::string chunk_id = "msg:" + id;
      sqlite3_bind_text(insert, 1, chunk_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, content.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 4, values.data() + i * dims, static_cast<int>(dims * 4), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 5, 1'700'000'000'000 + i);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert failed");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    raw.exec("COMMIT");
  }
  volatile float sink = 0;
  auto search = [&] {
    auto hits = orvane::database::db_memory_search(query, 12);
    if (!hits.ok() || hits->size() != 12) throw std::runtime_error("search failed");
  };
  std::vector<Arm> arms;
  arms.push_back({"floor: stream the floats (AVX2)", [&] { sink = sink + stream_floats(values.data(), values.size()); }, {}});
#if ORVANE_HAVE_VECTOR_CACHE
  // What a chat turn does before it searches: saves its message and stores
  // the message's chunk (here a stored chunk given a new vector in place).
  if (!orvane::database::db_save_conversation("conversation", "bench", "m", "p", "").ok()) throw std::runtime_error("conv");
  int turn = 0;
  auto own_commits = [&] {
    const std::string id = "t" + std::to_string(turn++);
    if (!orvane::database::db_save_message(id, "conversation", "user", std::string(400, 'x'), 100, "", "").ok()) {
      throw std::runtime_error("save failed");
    }
    const int64_t row = turn % count;
    std::vector<float> vector(values.begin() + row * dims, values.begin() + (row + 1) * dims);
    vector[0] = -vector[0];
    auto stored = orvane::database::db_memory_insert("msg:m" + std::to_string(row), "m" + std::to_string(row),
                                                     "conversation", "user", std::string(240, 'w'), 60, vector);
    if (!stored.ok()) throw std::runtime_error(stored.error().message);
  };
  arms.push_back({"db_memory_search, copy current", search, {}});
  arms.push_back({"  same, after a turn's own commits", search, {}, own_commits});
  arms.push_back({"  same, after another connection's", search, {}, [&] {
                    Raw raw(home.db());
                    raw.exec("UPDATE conversations SET updated_at = updated_at + 1 WHERE id = 'conversation'");
                  }});
  // What a fresh read cannot beat: on a connection kept open, in one read
  // transaction, the row count, then every usable blob copied into memory
  // allocated once for all of them, never zeroed.
  Raw kept(home.db(), SQLITE_OPEN_READONLY);
  sqlite3_stmt* count_rows = kept.prepare("SELECT count(*) FROM memory_chunks");
  sqlite3_stmt* scan_rows = kept.prepare("SELECT rowid, embedding FROM memory_chunks ORDER BY rowid LIMIT 50000");
  auto sized_read = [&] {
    kept.exec("BEGIN");
    sqlite3_step(count_rows);
    const auto rows = static_cast<size_t>(sqlite3_column_int64(count_rows, 0));
    sqlite3_reset(count_rows);
    std::unique_ptr<float[]> copy(new float[rows * static_cast<size_t>(dims)]);
    std::vector<int64_t> rowids;
    rowids.reserve(rows);
    size_t at = 0;
    while (sqlite3_step(scan_rows) == SQLITE_ROW) {
      const auto bytes = static_cast<size_t>(sqlite3_column_bytes(scan_rows, 1));
      if (bytes == 0 || bytes % 4 != 0 || at + bytes / 4 > rows * static_cast<size_t>(dims)) continue;
      rowids.push_back(sqlite3_column_int64(scan_rows, 0));
      std::memcpy(copy.get() + at, sqlite3_column_blob(scan_rows, 1), bytes);
      at += bytes / 4;
    }
    sqlite3_reset(scan_rows);
    kept.exec("COMMIT");
    sink = sink + copy[at - 1];
  };
  arms.push_back({"floor 2: sized read in one transaction", sized_read, {}});
  // The copy let go after minutes without a search: the next one reads the
  // file into fresh memory. The release runs on its own thread, untimed.
  orvane::platform::fake::FakeClock idle_clock(std::chrono::system_clock::now());
  orvane::platform::ScopedClock idle_clock_in_use(idle_clock);
  orvane::database::set_chunk_vector_release({std::chrono::minutes(3), std::chrono::milliseconds(1)});
  arms.push_back({"  same, first after the copy's release", search, {}, [&] {
                    idle_clock.advance(std::chrono::minutes(4));
                    while (orvane::database::chunk_vector_cache_bytes() != 0) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                  }});
#else
  arms.push_back({"db_memory_search", search, {}});
#endif
  long before = resident_kib();
  auto timed =
      interleave("db_memory_search " + std::to_string(count) + " x " + std::to_string(dims) + " (" +
                     std::to_string(values.size() * 4 / 1'000'000) + " MB of vectors, " +
                     (page_size != 0 ? std::to_string(page_size / 1024) + " KB" : std::string("new-file")) + " pages)",
                 std::move(arms), rounds);
#if ORVANE_HAVE_VECTOR_CACHE
  const Arm& sized = timed[timed.size() - 2];
  const Arm& first = timed.back();
  std::printf("  first search after the release against the sized read: min %.2fx median %.2fx (goal <= 1.2x)\n",
              min_of(first.seconds) / min_of(sized.seconds), median_of(first.seconds) / median_of(sized.seconds));
  sqlite3_finalize(count_rows);
  sqlite3_finalize(scan_rows);
  search();
  std::printf("  copy of the vectors: %.1f MB held (%zu bytes); resident %+.1f MB over the run\n",
              static_cast<double>(orvane::database::chunk_vector_cache_bytes()) / 1e6,
              orvane::database::chunk_vector_cache_bytes(), static_cast<double>(resident_kib() - before) / 1024);
  orvane::database::set_chunk_vector_release({});
  orvane::database::drop_chunk_vector_cache();
#else
  std::printf("  resident %+.1f MB over the run\n", static_cast<double>(resident_kib() - before) / 1024);
#endif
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
      memory_search(50'000, 1536, 15);
    }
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
