// The database commands on realistic volumes, each against a baseline measured
// in the same run:
// - db_memory_search over 10k and 50k chunks of 768 and 1,536 values, against
//   the floor of reading the same embedding bytes from memory ("x_floor");
// - db_search_messages_fts over 100k messages (rare word, common word, phrase),
//   db_save_message and db_memory_status, against the fixed cost of one
//   open_database ("x_open"); the status also against the pending count
//   written without the message-id index.
// Data sets are built once per run in throw-away data homes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/conversations.h"
#include "database/database.h"
#include "database/memory_chunks.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A temporary HOME/XDG_DATA_HOME holding one data set; removed at exit.
class DataHome {
 public:
  DataHome() {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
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

 private:
  fs::path home_;
};

void check(const Status& status) {
  if (!status.ok()) throw std::runtime_error(status.error().message);
}

database::Connection open_or_throw() {
  auto conn = database::open_database();
  if (!conn.ok()) throw std::runtime_error(conn.error().message);
  return std::move(conn).value();
}

database::Statement prepare_or_throw(const database::Connection& conn, const char* sql) {
  auto stmt = database::Statement::prepare(conn, sql);
  if (!stmt.ok()) throw std::runtime_error(stmt.error().message);
  return std::move(stmt).value();
}

uint64_t next_random(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

float random_value(uint64_t& state) {
  return static_cast<float>(static_cast<double>(next_random(state) >> 11) * 0x1.0p-53 * 2.0 - 1.0);
}

// ---------------------------------------------------------------------------
// Vector search

struct ChunkSet {
  DataHome home;
  std::vector<float> values;  // every stored vector, back to back: the floor reads these
  std::vector<float> query;
};

ChunkSet& chunk_set(int64_t count, int64_t dims) {
  static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<ChunkSet>> sets;
  auto& slot = sets[{count, dims}];
  if (slot) return *slot;
  slot = std::make_unique<ChunkSet>();
  ChunkSet& set = *slot;
  set.home.activate();
  uint64_t state = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(count * 31 + dims);
  set.values.resize(static_cast<size_t>(count * dims));
  for (auto& v : set.values) v = random_value(state);
  set.query.resize(static_cast<size_t>(dims));
  for (auto& v : set.query) v = random_value(state);

  auto conn = open_or_throw();
  check(conn.exec("BEGIN"));
  auto insert = prepare_or_throw(conn, R"sql(
    INSERT INTO memory_chunks (id, message_id, conversation_id, role, content, token_count, embedding, created_at)
    VALUES (?1, ?2, 'conversation', 'user', ?3, 60, ?4, ?5))sql");
  std::string content(240, 'w');
  for (int64_t i = 0; i < count; ++i) {
    std::span<const float> vector(set.values.data() + i * dims, static_cast<size_t>(dims));
    insert.bind(1, "msg:m" + std::to_string(i));
    insert.bind(2, "m" + std::to_string(i));
    insert.bind(3, content);
    insert.bind_blob(4, database::embedding_to_blob(vector));
    insert.bind(5, int64_t{1'700'000'000'000} + i);
    check(insert.run());
    insert.reset();
  }
  check(conn.exec("COMMIT"));
  return set;
}

uint64_t read_floor(const std::vector<float>& values) {
  // Touch every byte once: sum the 32-bit words.
  uint64_t sum = 0;
  const uint32_t* words = reinterpret_cast<const uint32_t*>(values.data());
  for (size_t i = 0; i < values.size(); ++i) sum += words[i];
  return sum;
}

double floor_seconds(const ChunkSet& set) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(read_floor(set.values));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void MemoryReadFloor(benchmark::State& state) {
  ChunkSet& set = chunk_set(state.range(0), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(read_floor(set.values));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(set.values.size() * sizeof(float)));
}

void MemorySearch(benchmark::State& state) {
  ChunkSet& set = chunk_set(state.range(0), state.range(1));
  set.home.activate();
  double floor = floor_seconds(set);
  double total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Reply hits = database::db_memory_search(set.query, 12);
    total += std::chrono::duration<double>(Clock::now() - start).count();
    if (!hits.ok() || hits->size() != 12) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits);
  }
  state.counters["floor_ms"] = floor * 1e3;
  state.counters["x_floor"] = total / static_cast<double>(state.iterations()) / floor;
}

void ChunkArgs(benchmark::internal::Benchmark* b) {
  for (int64_t count : {10'000, 50'000}) {
    for (int64_t dims : {768, 1536}) b->Args({count, dims});
  }
  b->ArgNames({"chunks", "dims"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(MemoryReadFloor)->Apply(ChunkArgs);
BENCHMARK(MemorySearch)->Apply(ChunkArgs);

// ---------------------------------------------------------------------------
// Commands against the fixed cost of opening

double open_seconds() {
  double best = 1e9;
  for (int run = 0; run < 50; ++run) {
    auto start = Clock::now();
    auto conn = database::open_database();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (!conn.ok()) throw std::runtime_error(conn.error().message);
  }
  return best;
}

template <class Fn>
void run_against_open(benchmark::State& state, Fn&& body) {
  double open = open_seconds();
  double total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    body();
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["open_us"] = open * 1e6;
  state.counters["x_open"] = total / static_cast<double>(state.iterations()) / open;
}

// 100k messages in 100 conversations: Zipf-distributed words of a 5,000-word
// vocabulary, "open source" in about 2% of them, "zyxquark" in 20.
DataHome& message_set() {
  static std::unique_ptr<DataHome> home;
  if (home) return *home;
  home = std::make_unique<DataHome>();
  home->activate();
  auto conn = open_or_throw();
  check(conn.exec("BEGIN"));
  auto conversation = prepare_or_throw(conn, "INSERT INTO conversations (id, created_at, updated_at) VALUES (?1, 1, 1)");
  for (int c = 0; c < 100; ++c) {
    conversation.bind(1, "c" + std::to_string(c));
    check(conversation.run());
    conversation.reset();
  }
  std::vector<std::string> vocabulary = {"the", "open", "source"};
  for (int w = 3; w < 5000; ++w) vocabulary.push_back("w" + std::to_string(w * 7919 % 100'003));
  std::vector<double> weights;
  for (size_t w = 0; w < vocabulary.size(); ++w) weights.push_back(1.0 / static_cast<double>(w + 1));
  std::mt19937_64 rng(42);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  auto message = prepare_or_throw(conn, R"sql(
    INSERT INTO messages (id, conversation_id, role, content, created_at, dirty)
    VALUES (?1, ?2, 'user', ?3, ?4, 1))sql");
  for (int i = 0; i < 100'000; ++i) {
    std::string content;
    for (int w = 0; w < 24; ++w) content += vocabulary[pick(rng)] + " ";
    if (i % 50 == 7) content += "open source ";
    if (i % 5000 == 11) content += "zyxquark ";
    message.bind(1, "m" + std::to_string(i));
    message.bind(2, "c" + std::to_string(i % 100));
    message.bind(3, content);
    message.bind(4, int64_t{1'700'000'000'000} + i);
    check(message.run());
    message.reset();
  }
  check(conn.exec("COMMIT"));
  return *home;
}

void FtsSearch(benchmark::State& state, const char* query) {
  message_set().activate();
  run_against_open(state, [&] {
    Reply hits = database::db_search_messages_fts(query, 12);
    if (!hits.ok() || hits->empty()) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits);
  });
}
BENCHMARK_CAPTURE(FtsSearch, rare_word, "zyxquark")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FtsSearch, common_word, "the")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FtsSearch, two_word_phrase, "open source")->Unit(benchmark::kMillisecond);

void SaveMessage(benchmark::State& state) {
  DataHome home;
  home.activate();
  if (!database::db_save_conversation("c1", "bench", "m", "p", "").ok()) throw std::runtime_error("no conversation");
  std::string content(400, 'x');
  int64_t next = 0;
  run_against_open(state, [&] {
    Reply saved =
        database::db_save_message("m" + std::to_string(next++), "c1", "assistant", content, 100, "", "");
    if (!saved.ok()) state.SkipWithError(saved.error().message.c_str());
  });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(SaveMessage)->Unit(benchmark::kMicrosecond);

// 20k messages and 20k chunks: 19k chunks name a message, 1k name none.
DataHome& status_set() {
  static std::unique_ptr<DataHome> home;
  if (home) return *home;
  home = std::make_unique<DataHome>();
  home->activate();
  auto conn = open_or_throw();
  check(conn.exec("BEGIN; INSERT INTO conversations (id, created_at, updated_at) VALUES ('c1', 1, 1);"));
  auto message = prepare_or_throw(
      conn, "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES (?1, 'c1', 'user', 'x', ?2)");
  auto chunk = prepare_or_throw(
      conn, "INSERT INTO memory_chunks (id, message_id, role, content, embedding, created_at) "
            "VALUES (?1, ?2, 'user', 'x', x'0000803f', 1)");
  for (int i = 0; i < 20'000; ++i) {
    message.bind(1, "m" + std::to_string(i));
    message.bind(2, int64_t{i});
    check(message.run());
    message.reset();
    chunk.bind(1, "k" + std::to_string(i));
    chunk.bind(2, i < 19'000 ? "m" + std::to_string(i) : std::string());
    check(chunk.run());
    chunk.reset();
  }
  check(conn.exec("COMMIT"));
  return *home;
}

void MemoryStatus(benchmark::State& state) {
  status_set().activate();
  run_against_open(state, [&] {
    Reply status = database::db_memory_status();
    if (!status.ok() || (*status)["pending_count"] != 1000) state.SkipWithError("status failed");
    benchmark::DoNotOptimize(status);
  });
}
BENCHMARK(MemoryStatus)->Unit(benchmark::kMillisecond);

// The same pending count without the message-id index: every message scans the chunks.
void MemoryStatusPendingWithoutIndex(benchmark::State& state) {
  status_set().activate();
  auto conn = open_or_throw();
  for (auto _ : state) {
    auto count = prepare_or_throw(conn, "SELECT COUNT(*) FROM messages m WHERE NOT EXISTS "
                                        "(SELECT 1 FROM memory_chunks c WHERE c.message_id = m.id)");
    auto row = count.step();
    if (!row.ok() || count.integer(0).value() != 1000) state.SkipWithError("count failed");
  }
}
BENCHMARK(MemoryStatusPendingWithoutIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
