/// A process-wide copy of the stored chunk vectors, so a memory search reads
/// memory instead of every embedding blob of the database file. The copy can
/// run to hundreds of megabytes, so it is let go after a few minutes without a
/// search. A search that finds no current copy ranks the rows as it reads them
/// and asks for a copy to be read on another connection off the request path;
/// the searches after that one use it.
/// The copy belongs to the process's shared connection (database.h) and one
/// data version of it. That version moves only when another connection, of
/// this process or another, commits; then the next search reads the vectors
/// again. The shared connection's own changes to the chunks are noted row by
/// row as they are made and laid into the copy by the next search, so a chat
/// turn's own saves do not cost a full read. A new connection (another file at
/// the path, a file deleted or replaced) starts without a copy.
/// Threading: used under a lease of the shared connection; one lock guards the
/// copy besides, which the release thread and the reading of a new copy take too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/result.h"
#include "database/sqlite.h"

namespace orvane::database {

/// Leaves new elements unset: the vector values are written right after they
/// are made, so zeroing hundreds of megabytes first would be wasted.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

/// The vectors of the rows the search scans (the first rows in rowid order, at
/// most kMaxScannedChunks), leaving out blobs that cannot hold a vector; row i
/// has values[offsets[i] .. offsets[i] + dims[i]), in native byte order.
struct ChunkVectors {
  std::vector<int64_t> rowids;
  std::vector<uint32_t> dims;
  std::vector<size_t> offsets;
  std::vector<float, UnsetAllocator<float>> values;
  /// Each row's sum of squares, widened values added in dimension order (the
  /// search's own formula), so a search only sums the products with the query.
  std::vector<double> norms_sq;
  /// Rows the scan went through, unusable blobs included, and the last one's rowid.
  int64_t scanned_rows = 0;
  int64_t last_scanned_rowid = 0;

  /// Memory the copy holds.
  size_t bytes() const;
};

/// The rows a search scans, in the order it scans them; binds the row limit.
inline constexpr const char* kChunkScanSql = "SELECT rowid, embedding FROM memory_chunks ORDER BY rowid LIMIT ?1";

/// Reads the vectors through `conn` inside its current transaction. Errors are
/// the search's sentences ("chunk scan failed: ...", "cannot read chunk row: ...").
Result<ChunkVectors> read_chunk_vectors(const Connection& conn);

/// Makes `conn` (the shared connection, its schema current) report the chunk
/// rows it changes to the copy; until then, and when that fails, no copy is
/// kept from one search to the next.
void watch_chunk_writes(const Connection& conn);

/// The shared connection is closing: no copy is kept until the next one is watched.
void forget_chunk_writes();

/// The kept copy when it answers for the shared connection's open read
/// transaction: no other connection has committed since it was read (this
/// connection's own changes are laid in). Null when there is none: the caller
/// then ranks the rows as it reads them and calls `keep_chunk_vectors_later`.
/// `conn` must be inside a transaction that has not read yet; the answer is
/// read-only while the lease is held, and stays alive while the caller holds
/// it even if the copy is released meanwhile.
Result<std::shared_ptr<const ChunkVectors>> kept_chunk_vectors(const Connection& conn);

/// After `kept_chunk_vectors` answered null, under the same lease: has a new
/// copy read through the builder on a connection of its own to `conn`'s file,
/// unless one is already on its way or none can be kept. The copy is laid in
/// only if nothing made it stale meanwhile.
void keep_chunk_vectors_later(const Connection& conn);

/// Runs the reading of a new copy somewhere other than the caller's thread.
using ChunkVectorBuilder = std::function<void(std::function<void()> read)>;

/// Replaces where new copies are read (tests run them when they choose);
/// an empty builder restores the blocking pool.
void set_chunk_vector_builder(ChunkVectorBuilder builder);

/// When the kept copy is let go: after `idle_after` without a search (by the
/// clock seam), looked at every `check_every` of real time by a background
/// thread. The next search reads the vectors again.
struct ChunkVectorRelease {
  std::chrono::steady_clock::duration idle_after = std::chrono::minutes(3);
  std::chrono::milliseconds check_every = std::chrono::seconds(20);
};

/// Replaces the release timing (tests shorten the check).
void set_chunk_vector_release(ChunkVectorRelease release);

/// Bytes the kept copy holds (0 without one).
size_t chunk_vector_cache_bytes();

/// How many copies of the vectors were read from a database file in this process.
uint64_t chunk_vector_reads();

/// Drops the copy.
void drop_chunk_vector_cache();

}  // namespace orvane::database
