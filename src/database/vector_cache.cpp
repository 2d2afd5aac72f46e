#include "database/vector_cache.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "database/memory_chunks.h"

namespace orvane::database {

namespace {

// The watch: a connection that never writes, so its "PRAGMA data_version"
// changes exactly when another connection, in this process or any other, has
// committed to the file.
class Watch {
 public:
  ~Watch() { close(); }

  // The data version of `file`, or nullopt when it cannot be watched. A watch
  // on another path, or on a file that was deleted or replaced since it was
  // opened, is opened again, and `reopened` says so.
  std::optional<int64_t> version(const std::string& file, bool& reopened) {
    int moved = 0;
    if (db_ != nullptr &&
        (file != file_ || sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved)) {
      close();
    }
    if (db_ == nullptr) {
      reopened = true;
      if (!open(file)) return std::nullopt;
    }
    sqlite3_reset(version_);
    if (sqlite3_step(version_) != SQLITE_ROW) {
      close();
      return std::nullopt;
    }
    int64_t v = sqlite3_column_int64(version_, 0);
    sqlite3_reset(version_);
    return v;
  }

  void close() {
    sqlite3_finalize(version_);
    version_ = nullptr;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    file_.clear();
  }

 private:
  bool open(const std::string& file) {
    // Never creates the file; the search has opened (and made) it already.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &version_, nullptr) != SQLITE_OK) {
      close();
      return false;
    }
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    file_ = file;
    return true;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* version_ = nullptr;
  std::string file_;
};

struct Cache {
  std::mutex lock;
  Watch watch;
  std::shared_ptr<const ChunkVectors> vectors;
  int64_t version = 0;
  uint64_t reads = 0;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

size_t ChunkVectors::bytes() const {
  return rowids.capacity() * sizeof(int64_t) + dims.capacity() * sizeof(uint32_t) +
         offsets.capacity() * sizeof(size_t) + values.capacity() * sizeof(float) + sizeof(ChunkVectors);
}

Result<std::shared_ptr<const ChunkVectors>> read_chunk_vectors(const Connection& conn) {
  auto scan = Statement::prepare(conn, "SELECT rowid, embedding FROM memory_chunks ORDER BY rowid LIMIT ?1");
  if (!scan.ok()) return with_prefix("cannot prepare chunk scan: ", scan.error());
  scan->bind(1, kMaxScannedChunks);
  auto out = std::make_shared<ChunkVectors>();
  constexpr size_t kMaxBlobBytes = kMaxEmbeddingDimensions * sizeof(float);
  for (;;) {
    auto more = scan->step();
    if (!more.ok()) return with_prefix("chunk scan failed: ", more.error());
    if (!*more) break;
    auto blob = scan->blob(1);
    if (!blob.ok()) return with_prefix("cannot read chunk row: ", blob.error());
    if (blob->empty() || blob->size() > kMaxBlobBytes || blob->size() % sizeof(float) != 0) continue;
    const size_t n = blob->size() / sizeof(float);
    const size_t at = out->values.size();
    out->rowids.push_back(sqlite3_column_int64(scan->get(), 0));
    out->dims.push_back(static_cast<uint32_t>(n));
    out->offsets.push_back(at);
    out->values.resize(at + n);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out->values.data() + at, blob->data(), blob->size());
    } else {
      for (size_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, blob->data() + i * sizeof bits, sizeof bits);
        out->values[at + i] = std::bit_cast<float>(__builtin_bswap32(bits));
      }
    }
  }
  // Growth leaves up to half the block unused; the copy is kept, so trim it.
  out->values.shrink_to_fit();
  return std::shared_ptr<const ChunkVectors>(std::move(out));
}

Result<std::shared_ptr<const ChunkVectors>> current_chunk_vectors(const Connection& conn) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  const char* name = sqlite3_db_filename(conn.get(), "main");
  const std::string file = name != nullptr ? name : "";
  // The version is read before the transaction takes its snapshot and again
  // after: equal, the snapshot is the state that version names.
  bool reopened = false;
  std::optional<int64_t> before;
  if (!file.empty()) before = c.watch.version(file, reopened);
  if (reopened) c.vectors.reset();  // versions of another watch say nothing
  auto pinned = conn.exec("SELECT 1 FROM memory_chunks LIMIT 1");
  if (!pinned.ok()) return with_prefix("chunk scan failed: ", pinned.error());
  reopened = false;
  std::optional<int64_t> after;
  if (before) after = c.watch.version(file, reopened);
  if (reopened) after.reset();
  if (c.vectors && before && after && *before == *after && c.version == *before) return c.vectors;

  c.vectors.reset();
  ++c.reads;
  auto fresh = read_chunk_vectors(conn);
  if (!fresh.ok()) return fresh.error();
  // Kept under the version read first: a commit that slipped in between is
  // in this read, and its later version makes the next search read again.
  if (before && after) {
    c.vectors = *fresh;
    c.version = *before;
  }
  return fresh;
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
  c.vectors.reset();
  c.watch.close();
}

}  // namespace orvane::database
