/// The memory chunk index: embedded texts stored by the page and found again by
/// cosine similarity with an exact linear scan (no vector index). Embeddings are
/// stored as packed little-endian IEEE 754 binary32 values, 4 bytes per
/// dimension, with no header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/sqlite.h"
#include "router/router.h"

namespace orvane::database {

/// Most values a stored or query vector may have.
inline constexpr size_t kMaxEmbeddingDimensions = 4096;
/// Rows one search reads at most, in rowid order; later rows are never searched.
inline constexpr int64_t kMaxScannedChunks = 50'000;

/// One row of `memory_chunks` as the page stores it.
struct MemoryChunk {
  std::string id;
  std::string message_id;
  std::string conversation_id;
  std::string role;
  std::string content;
  int64_t token_count = 0;
  std::vector<float> embedding;
  int64_t created_at = 0;
};

/// 1 to 4,096 values, every one finite; the error is the command's sentence.
Status validate_embedding(std::span<const float> embedding);

/// The vector in the storage format.
std::vector<uint8_t> embedding_to_blob(std::span<const float> embedding);

/// Upserts one chunk: a new id is inserted whole; an existing id takes the new
/// content, token count and vector and keeps the rest.
Status insert_memory_chunk(const Connection& conn, const MemoryChunk& chunk);

/// Command `db_memory_insert`: checks and stores one chunk.
Reply db_memory_insert(std::string id, std::string message_id, std::string conversation_id, std::string role,
                       std::string content, int64_t token_count, std::vector<float> embedding);

/// Command `db_memory_search`: the chunks nearest to the query vector, best first.
Reply db_memory_search(std::vector<float> embedding, int64_t limit);

/// Command `db_memory_status`: message, chunk and pending counts.
Reply db_memory_status();

/// The query behind `db_memory_has_chunks`: 1 or 0.
inline constexpr const char* kAnyChunkSql = "SELECT EXISTS (SELECT 1 FROM memory_chunks WHERE message_id <> '')";

/// Command `db_memory_has_chunks`: whether any chunk names a message (what
/// `db_memory_status` counts as chunk_count), answered without counting.
Reply db_memory_has_chunks();

/// Command `db_list_pending_messages`: the oldest messages that no chunk names yet.
Reply db_list_pending_messages(int64_t limit);

}  // namespace orvane::database
