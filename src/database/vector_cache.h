/// A process-wide copy of the stored chunk vectors, so a memory search reads
/// memory instead of every embedding blob of the database file.
/// The copy belongs to one database file and one state of it: a watch
/// connection kept on the file tells through its data version whether any
/// connection of any process has committed since the copy was read, and the
/// file's identity whether the path now names another file. Either makes the
/// next search read the vectors again.
/// Threading: any thread; one lock guards the copy and the watch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.h"
#include "database/sqlite.h"

namespace orvane::database {

/// The vectors of the rows the search scans (the first rows in rowid order, at
/// most kMaxScannedChunks), leaving out blobs that cannot hold a vector; row i
/// has values[offsets[i] .. offsets[i] + dims[i]), in native byte order.
struct ChunkVectors {
  std::vector<int64_t> rowids;
  std::vector<uint32_t> dims;
  std::vector<size_t> offsets;
  std::vector<float> values;

  /// Memory the copy holds.
  size_t bytes() const;
};

/// Reads the vectors through `conn` inside its current transaction. Errors are
/// the search's sentences ("chunk scan failed: ...", "cannot read chunk row: ...").
Result<std::shared_ptr<const ChunkVectors>> read_chunk_vectors(const Connection& conn);

/// The vectors as `conn`'s open read transaction sees them: the kept copy when
/// nothing was committed since it was read, else a fresh read (kept for the
/// next call). `conn` must be inside a transaction that has not read yet.
Result<std::shared_ptr<const ChunkVectors>> current_chunk_vectors(const Connection& conn);

/// Bytes the kept copy holds (0 without one).
size_t chunk_vector_cache_bytes();

/// How many times the vectors were read from a database file in this process.
uint64_t chunk_vector_reads();

/// Drops the copy and closes the watch.
void drop_chunk_vector_cache();

}  // namespace orvane::database
