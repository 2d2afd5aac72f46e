// The process-wide copy of the chunk vectors: read from the database on a
// connection of its own off the request path, kept in step with inserts,
// released when idle.
#include "database/vector_cache.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "database/memory_chunks.h"
#include "database/vector_rank.h"
#include "platform/clock.h"
#include "runtime/runtime.h"

namespace orvane::database {

namespace {

// Past this many rows changed between two searches, reading everything again
// is as cheap as looking each one up.
constexpr size_t kMaxNotedRows = 4096;
constexpr size_t kMaxBlobBytes = kMaxEmbeddingDimensions * sizeof(float);

struct Cache {
  std::mutex lock;
  std::shared_ptr<ChunkVectors> vectors;
  int64_t version = 0;
  std::vector<int64_t> noted;  // rows the shared connection changed since the copy was taken
  bool followed = false;       // the shared connection reports the rows it changes
  uint64_t reads = 0;
  // Moves whenever a copy is let go or found stale, so a copy read meanwhile
  // is never laid in.
  uint64_t generation = 0;
  // A copy being read for `generation`, as of the shared connection's data
  // version `build_version`; its changes meanwhile are noted for it.
  bool building = false;
  int64_t build_version = -1;
  // The data version the last search without a copy saw (-1: no copy can be kept).
  int64_t wanted_version = -1;
  ChunkVectorBuilder builder;
  std::chrono::steady_clock::time_point last_used;  // by `platform::clock()`
  ChunkVectorRelease release;
  std::condition_variable release_changed;
  bool sweeper_started = false;
};

// Never destroyed: the sweeper thread may still wait on it while the process exits.
Cache& cache() {
  static Cache* instance = new Cache();
  return *instance;
}

// Lets the copy, and any copy being read, go. Called with the lock held.
void forget_copy(Cache& c) {
  c.vectors.reset();
  c.noted.clear();
  c.building = false;
  ++c.generation;
}

// Releases the copy once it has gone unused for the idle time. Started with the
// first copy kept; it sleeps in real time and judges idleness by the clock seam.
void sweep_forever() {
  Cache& c = cache();
  std::unique_lock guard(c.lock);
  for (;;) {
    c.release_changed.wait_for(guard, c.release.check_every);
    // The clock is read only while a copy exists, under the lock.
    if (c.vectors && platform::steady_now() - c.last_used >= c.release.idle_after) forget_copy(c);
  }
}

// Called with the lock held.
void start_sweeper(Cache& c) {
  if (c.sweeper_started) return;
  c.sweeper_started = true;
  std::thread(sweep_forever).detach();
}

// Every row the shared connection inserts, updates or deletes in the chunks,
// called by its temporary triggers.
void note_row(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_null(context);
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  if (!c.vectors && !c.building) return;
  if (c.noted.size() >= kMaxNotedRows) {
    forget_copy(c);
    return;
  }
  c.noted.push_back(sqlite3_value_int64(args[0]));
}

// Triggers, unlike the update hook, also see rows a REPLACE removes (with
// recursive triggers on) and rows a DELETE without a condition empties, since
// a table with a DELETE trigger is emptied row by row. Temporary: they live in
// this connection only and change nothing stored.
constexpr const char* kNoteTriggers = R"sql(
PRAGMA recursive_triggers = ON;
CREATE TEMP TRIGGER IF NOT EXISTS note_chunk_insert AFTER INSERT ON main.memory_chunks BEGIN
  SELECT orvane_note_chunk_row(new.rowid);
END;
CREATE TEMP TRIGGER IF NOT EXISTS note_chunk_update AFTER UPDATE ON main.memory_chunks BEGIN
  SELECT orvane_note_chunk_row(old.rowid), orvane_note_chunk_row(new.rowid);
END;
CREATE TEMP TRIGGER IF NOT EXISTS note_chunk_delete AFTER DELETE ON main.memory_chunks BEGIN
  SELECT orvane_note_chunk_row(old.rowid);
END;
)sql";

bool usable_blob(size_t size) { return size != 0 && size <= kMaxBlobBytes && size % sizeof(float) == 0; }

// The stored little-endian floats into native ones.
void decode(float* to, const uint8_t* blob, size_t size) {
  const size_t n = size / sizeof(float);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(to, blob, size);
  } else {
    for (size_t i = 0; i < n; ++i) {
      uint32_t bits;
      std::memcpy(&bits, blob + i * sizeof bits, sizeof bits);
      to[i] = std::bit_cast<float>(__builtin_bswap32(bits));
    }
  }
}

// `kept`: the copy already in use grows by an eighth, not doubled, since it is
// large and stays, and the row's sum of squares is taken at once; a fresh read
// was sized before it began (it doubles only for rows longer than its first
// one) and takes the sums of squares of all its rows at the end.
void append_values(ChunkVectors& out, const uint8_t* blob, size_t size, bool kept) {
  const size_t n = size / sizeof(float);
  const size_t at = out.values.size();
  out.offsets.push_back(at);
  out.dims.push_back(static_cast<uint32_t>(n));
  if (kept && out.values.capacity() < at + n) out.values.reserve(at + std::max(n, at / 8));
  out.values.resize(at + n);
  decode(out.values.data() + at, blob, size);
  if (kept) out.norms_sq.push_back(sum_of_squares(out.values.data() + at, n));
}

// The sums of squares of a fresh read, run by run of rows of one length.
void take_sums_of_squares(ChunkVectors& out) {
  const size_t rows = out.dims.size();
  out.norms_sq.resize(rows);
  for (size_t first = 0; first < rows;) {
    size_t end = first + 1;
    while (end < rows && out.dims[end] == out.dims[first]) ++end;
    sums_of_squares(out.values.data() + out.offsets[first], out.dims[first], end - first, out.norms_sq.data() + first);
    first = end;
  }
}

// The triggers go when the chunks table is dropped, as a migration by another
// process may do; a copy is only kept while they are in place.
bool note_triggers_present(const Connection& conn) {
  sqlite3_stmt* stmt = nullptr;
  bool present = false;
  if (sqlite3_prepare_v2(conn.get(),
                         "SELECT count(*) FROM temp.sqlite_master WHERE type = 'trigger' AND name IN "
                         "('note_chunk_insert', 'note_chunk_update', 'note_chunk_delete')",
                         -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    present = sqlite3_column_int(stmt, 0) == 3;
  }
  sqlite3_finalize(stmt);
  return present;
}

int64_t read_data_version(const Connection& conn) {
  sqlite3_stmt* stmt = nullptr;
  int64_t version = -1;
  if (sqlite3_prepare_v2(conn.get(), "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return version;
}

// Lays the noted rows, as `conn`'s snapshot holds them, into the copy. False
// when a change cannot be laid in where a fresh read would put it (a row
// removed, a length changed, a row that joins the middle): the copy is then
// read again, which answers the same.
bool lay_in_noted(const Connection& conn, ChunkVectors& copy, std::vector<int64_t>& noted) {
  std::sort(noted.begin(), noted.end());
  noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
  auto fetch = Statement::prepare(conn, "SELECT embedding FROM memory_chunks WHERE rowid = ?1");
  if (!fetch.ok()) return false;
  for (int64_t rowid : noted) {
    fetch->reset();
    fetch->bind(1, rowid);
    auto row = fetch->step();
    if (!row.ok()) return false;
    const bool exists = *row;
    if (exists && fetch->column_type(0) != SQLITE_BLOB) return false;  // the read names the fault
    std::span<const uint8_t> blob;
    if (exists) blob = *fetch->blob(0);
    const bool usable = exists && usable_blob(blob.size());

    auto at = std::lower_bound(copy.rowids.begin(), copy.rowids.end(), rowid);
    if (at != copy.rowids.end() && *at == rowid) {
      const size_t i = static_cast<size_t>(at - copy.rowids.begin());
      if (!usable || blob.size() != copy.dims[i] * sizeof(float)) return false;
      decode(copy.values.data() + copy.offsets[i], blob.data(), blob.size());
      copy.norms_sq[i] = sum_of_squares(copy.values.data() + copy.offsets[i], copy.dims[i]);
    } else if (rowid <= copy.last_scanned_rowid && copy.scanned_rows > 0) {
      // Inside the scanned range but not kept: it had an unusable blob, or
      // never was. Only a row that still has none leaves the scan as it was.
      if (!exists || usable) return false;
    } else if (exists && copy.scanned_rows < kMaxScannedChunks) {
      ++copy.scanned_rows;
      copy.last_scanned_rowid = rowid;
      if (usable) {
        copy.rowids.push_back(rowid);
        append_values(copy, blob.data(), blob.size(), true);
      }
    }
    // Else past a full scan, or a row that came and went: nothing the scan sees.
  }
  noted.clear();
  return true;
}

}  // namespace

size_t ChunkVectors::bytes() const {
  return rowids.capacity() * sizeof(int64_t) + dims.capacity() * sizeof(uint32_t) +
         offsets.capacity() * sizeof(size_t) + values.capacity() * sizeof(float) +
         norms_sq.capacity() * sizeof(double) + sizeof(ChunkVectors);
}

namespace {

// Room for the rows a scan will keep: their count (from the smallest index) and
// the first row's length, read in the scan's own transaction. Rows of another
// length are rare (a change of embedding model) and grow the copy as they come.
Status reserve_for_scan(const Connection& conn, ChunkVectors& out) {
  auto size = Statement::prepare(conn,
                                 "SELECT (SELECT count(*) FROM memory_chunks), "
                                 "(SELECT length(embedding) FROM memory_chunks ORDER BY rowid LIMIT 1)");
  if (!size.ok()) return with_prefix("cannot prepare chunk scan: ", size.error());
  auto row = size->step();
  if (!row.ok()) return with_prefix("chunk scan failed: ", row.error());
  const auto rows = static_cast<size_t>(std::min<int64_t>(sqlite3_column_int64(size->get(), 0), kMaxScannedChunks));
  const auto first_bytes = static_cast<size_t>(std::max<int64_t>(sqlite3_column_int64(size->get(), 1), 0));
  out.rowids.reserve(rows);
  out.dims.reserve(rows);
  out.offsets.reserve(rows);
  out.norms_sq.reserve(rows);
  if (usable_blob(first_bytes)) out.values.reserve(rows * (first_bytes / sizeof(float)));
  return ok_status();
}

}  // namespace

Result<ChunkVectors> read_chunk_vectors(const Connection& conn) {
  auto scan = Statement::prepare(conn, kChunkScanSql);
  if (!scan.ok()) return with_prefix("cannot prepare chunk scan: ", scan.error());
  scan->bind(1, kMaxScannedChunks);
  ChunkVectors out;
  ORVANE_TRY(reserve_for_scan(conn, out));
  for (;;) {
    auto more = scan->step();
    if (!more.ok()) return with_prefix("chunk scan failed: ", more.error());
    if (!*more) break;
    auto blob = scan->blob(1);
    if (!blob.ok()) return with_prefix("cannot read chunk row: ", blob.error());
    const int64_t rowid = sqlite3_column_int64(scan->get(), 0);
    ++out.scanned_rows;
    out.last_scanned_rowid = rowid;
    if (!usable_blob(blob->size())) continue;
    out.rowids.push_back(rowid);
    append_values(out, blob->data(), blob->size(), false);
  }
  take_sums_of_squares(out);
  if (out.values.capacity() > out.values.size() + out.values.size() / 4) out.values.shrink_to_fit();
  return out;
}

void watch_chunk_writes(const Connection& conn) {
  const bool watching =
      sqlite3_create_function_v2(conn.get(), "orvane_note_chunk_row", 1, SQLITE_UTF8, nullptr, note_row, nullptr,
                                 nullptr, nullptr) == SQLITE_OK &&
      conn.exec(kNoteTriggers).ok();
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  forget_copy(c);
  c.followed = watching;
}

Result<std::shared_ptr<const ChunkVectors>> kept_chunk_vectors(const Connection& conn) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  c.last_used = platform::steady_now();
  // The first read fixes the snapshot; the data version is then the one it saw.
  auto pinned = conn.exec("SELECT 1 FROM memory_chunks LIMIT 1");
  if (!pinned.ok()) return with_prefix("chunk scan failed: ", pinned.error());
  int64_t version = read_data_version(conn);
  if (!note_triggers_present(conn)) {
    // Changes made since they went are not noted: no copy of before counts,
    // and one is kept only when the triggers could be put back.
    forget_copy(c);
    if (!c.followed || !conn.exec(kNoteTriggers).ok()) version = -1;
  }
  if (c.vectors && c.followed && version >= 0 && version == c.version) {
    if (c.noted.empty() || lay_in_noted(conn, *c.vectors, c.noted)) {
      return std::shared_ptr<const ChunkVectors>(c.vectors);
    }
  }
  // A copy being read still serves if no other connection committed since.
  if (c.vectors || (c.building && (version < 0 || version != c.build_version))) forget_copy(c);
  c.wanted_version = c.followed ? version : -1;
  return std::shared_ptr<const ChunkVectors>();
}

namespace {

// Reads a new copy on its own connection and lays it in when it is still the
// one wanted. Its snapshot is the shared connection's at `version` or later:
// the shared connection's own commits since are noted and laid in by the next
// search, and anyone else's move the data version, so that search reads again.
void read_copy(const std::string& path, uint64_t generation, int64_t version) {
  Cache& c = cache();
  {
    // Let go of, or found stale, while it waited to run: nothing to read.
    std::lock_guard guard(c.lock);
    if (!c.building || c.generation != generation) return;
  }
  sqlite3* handle = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(handle);  // closes the handle on every path, a failed open's too
  Result<ChunkVectors> fresh = make_error("cannot open the database again");
  if (opened == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 5000);
    if (conn.exec("BEGIN").ok()) {
      fresh = read_chunk_vectors(conn);
      (void)conn.exec("COMMIT");
    }
  }
  std::shared_ptr<ChunkVectors> copy;
  if (fresh.ok()) copy = std::make_shared<ChunkVectors>(std::move(fresh).value());
  std::lock_guard guard(c.lock);
  if (!c.building || c.generation != generation) return;
  // A failed read leaves the next search to ask again.
  c.building = false;
  if (!copy) return;
  c.vectors = std::move(copy);
  c.version = version;
  ++c.reads;
  start_sweeper(c);
}

}  // namespace

void keep_chunk_vectors_later(const Connection& conn) {
  Cache& c = cache();
  std::unique_lock guard(c.lock);
  if (c.vectors || c.building || c.wanted_version < 0) return;
  const char* file = sqlite3_db_filename(conn.get(), "main");
  if (file == nullptr || *file == '\0') return;  // a database in memory has nothing to read again
  c.building = true;
  c.build_version = c.wanted_version;
  c.noted.clear();
  std::function<void()> read = [path = std::string(file), generation = c.generation, version = c.wanted_version] {
    read_copy(path, generation, version);
  };
  ChunkVectorBuilder builder = c.builder;
  guard.unlock();
  if (builder) {
    builder(std::move(read));
  } else {
    runtime::spawn_blocking(std::move(read));
  }
}

void set_chunk_vector_builder(ChunkVectorBuilder builder) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  c.builder = std::move(builder);
}

void set_chunk_vector_release(ChunkVectorRelease release) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  c.release = release;
  c.release_changed.notify_all();
}

size_t chunk_vector_cache_bytes() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  return c.vectors ? c.vectors->bytes() : 0;
}

uint64_t chunk_vector_reads() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  return c.reads;
}

void drop_chunk_vector_cache() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  forget_copy(c);
}

void forget_chunk_writes() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  forget_copy(c);
  c.followed = false;
}

}  // namespace orvane::database
