// The memory chunk commands: storing embedded texts and finding them again by
// cosine similarity over the vector cache.
#include "database/memory_chunks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <thread>

#include "database/conversations.h"
#include "database/database.h"
#include "database/vector_cache.h"
#include "database/vector_rank.h"
#include "platform/clock.h"

namespace orvane::database {

namespace {

constexpr size_t kMaxChunkId = 160;
constexpr size_t kMaxChunkMessageId = 256;
constexpr size_t kMaxChunkConversationId = 128;
constexpr size_t kMaxChunkContent = 100'000;
constexpr int64_t kMaxSearchHits = 100;
constexpr int64_t kMaxPendingPage = 100;

bool is_chunk_role(std::string_view role) {
  return role == "user" || role == "assistant" || role == "system" || role == "memory";
}

// A chunk names a message only through a non-empty message_id; saying so in
// the query lets it use the partial unique index instead of scanning chunks.
constexpr const char* kNoChunkForMessage =
    "NOT EXISTS (SELECT 1 FROM memory_chunks c WHERE c.message_id = m.id AND c.message_id <> '')";

Result<int64_t> count(const Connection& conn, const std::string& sql) {
  auto stmt = Statement::prepare(conn, sql.c_str());
  if (!stmt.ok()) return stmt.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  if (!*row) return make_error("no count row");
  return stmt->integer(0);
}

// The reply fields of one ranked chunk, read by rowid inside the scan's transaction.
Result<json> read_hit(Statement& fetch, const RankedRow& ranked) {
  fetch.reset();
  fetch.bind(1, ranked.rowid);
  auto row = fetch.step();
  if (!row.ok()) return row.error();
  if (!*row) return make_error("chunk row vanished during the search");
  json hit = json::object();
  static constexpr const char* kTextKeys[] = {"id", "message_id", "conversation_id", "role", "content"};
  for (int col = 0; col < 5; ++col) {
    auto text = fetch.text(col);
    if (!text.ok()) return text.error();
    hit[kTextKeys[col]] = std::move(text).value();
  }
  auto created = fetch.integer(5);
  if (!created.ok()) return created.error();
  hit["created_at"] = *created;
  hit["score"] = ranked.score;
  return hit;
}

// Rows of the query's length that follow one another lie back to back in the copy.
void rank_rows(const ChunkVectors& stored, VectorRanker& ranker, size_t n, size_t begin, size_t end) {
  for (size_t i = begin; i < end;) {
    if (stored.dims[i] != n) {
      ++i;
      continue;
    }
    size_t run = i + 1;
    while (run < end && stored.dims[run] == n) ++run;
    ranker.offer_packed(stored.rowids.data() + i, stored.values.data() + stored.offsets[i], stored.norms_sq.data() + i,
                        run - i);
    i = run;
  }
}

// A large copy is ranked in parts on several threads at once: one core draws
// values from memory more slowly than the machine hands them out, and the
// search waits in every chat turn. Each part keeps its own best rows, numbered
// by their place in the whole copy, so the merge keeps what one pass would.
constexpr size_t kValuesPerPart = size_t{1} << 20;
constexpr size_t kMaxParts = 8;

std::vector<RankedRow> rank_copy(const ChunkVectors& stored, std::span<const float> query, size_t k) {
  const size_t rows = stored.rowids.size();
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t parts = std::min({kMaxParts, cores, stored.values.size() / kValuesPerPart, rows});
  auto rank_part = [&](size_t begin, size_t end) {
    VectorRanker ranker(query, k);
    ranker.continue_at(begin);
    rank_rows(stored, ranker, query.size(), begin, end);
    return ranker.take();
  };
  if (parts <= 1) return rank_part(0, rows);

  std::vector<std::vector<RankedRow>> kept(parts);
  std::atomic<bool> failed{false};
  auto run = [&](size_t part) {
    try {
      kept[part] = rank_part(rows * part / parts, rows * (part + 1) / parts);
    } catch (const std::exception&) {
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  for (size_t part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back(run, part);
    } catch (const std::exception&) {
      // No thread to be had (none left, or no memory for one): this one does
      // that part, and the threads already started are still joined below.
      run(part);
    }
  }
  run(0);
  for (auto& helper : helpers) helper.join();
  if (failed) return rank_part(0, rows);
  return merge_ranked(std::move(kept), k);
}

// Each blob is offered where the engine holds it; the ranker keeps only the
// few rows it scores together, never the whole set.
Status rank_while_reading(const Connection& conn, VectorRanker& ranker) {
  auto scan = Statement::prepare(conn, kChunkScanSql);
  if (!scan.ok()) return with_prefix("cannot prepare chunk scan: ", scan.error());
  scan->bind(1, kMaxScannedChunks);
  for (;;) {
    auto more = scan->step();
    if (!more.ok()) return with_prefix("chunk scan failed: ", more.error());
    if (!*more) return ok_status();
    auto blob = scan->blob(1);
    if (!blob.ok()) return with_prefix("cannot read chunk row: ", blob.error());
    // A blob that cannot hold a vector never has the query's length: passed over too.
    ranker.offer(sqlite3_column_int64(scan->get(), 0), *blob);
  }
}

}  // namespace

Status validate_embedding(std::span<const float> embedding) {
  if (embedding.empty() || embedding.size() > kMaxEmbeddingDimensions) {
    return make_error("embedding must have 1–4096 dimensions");
  }
  for (float value : embedding) {
    if (!std::isfinite(value)) return make_error("embedding values must be finite");
  }
  return ok_status();
}

std::vector<uint8_t> embedding_to_blob(std::span<const float> embedding) {
  std::vector<uint8_t> blob(embedding.size() * sizeof(float));
  for (size_t i = 0; i < embedding.size(); ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(embedding[i]);
    for (size_t byte = 0; byte < sizeof bits; ++byte) blob[i * 4 + byte] = static_cast<uint8_t>(bits >> (8 * byte));
  }
  return blob;
}

Status insert_memory_chunk(const Connection& conn, const MemoryChunk& chunk) {
  auto stmt = Statement::prepare(conn, R"sql(
    INSERT INTO memory_chunks (id, message_id, conversation_id, role, content, token_count, embedding, created_at)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
    ON CONFLICT(id) DO UPDATE SET
      content = excluded.content, token_count = excluded.token_count, embedding = excluded.embedding)sql");
  if (!stmt.ok()) return with_prefix("cannot save memory chunk: ", stmt.error());
  stmt->bind(1, chunk.id);
  stmt->bind(2, chunk.message_id);
  stmt->bind(3, chunk.conversation_id);
  stmt->bind(4, chunk.role);
  stmt->bind(5, chunk.content);
  stmt->bind(6, chunk.token_count);
  stmt->bind_blob(7, embedding_to_blob(chunk.embedding));
  stmt->bind(8, chunk.created_at);
  auto saved = stmt->run();
  if (!saved.ok()) return with_prefix("cannot save memory chunk: ", saved.error());
  return ok_status();
}

Reply db_memory_insert(std::string id, std::string message_id, std::string conversation_id, std::string role,
                       std::string content, int64_t token_count, std::vector<float> embedding) {
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  if (id.empty() || id.size() > kMaxChunkId) return make_error("chunk id must be 1–160 chars");
  if (message_id.size() > kMaxChunkMessageId || conversation_id.size() > kMaxChunkConversationId) {
    return make_error("message/conversation id too long");
  }
  if (!is_chunk_role(role)) return make_error("unknown chunk role");
  if (content.empty() || content.size() > kMaxChunkContent) return make_error("chunk content must be 1–100KB");
  ORVANE_TRY(validate_embedding(embedding));
  MemoryChunk chunk{std::move(id),      std::move(message_id), std::move(conversation_id),
                    std::move(role),    std::move(content),    token_count < 0 ? 0 : token_count,
                    std::move(embedding), static_cast<int64_t>(platform::now_ms())};
  ORVANE_TRY(insert_memory_chunk(*conn, chunk));
  return json(nullptr);
}

Reply db_memory_search(std::vector<float> embedding, int64_t limit) {
  ORVANE_TRY(validate_embedding(embedding));
  auto conn = open_database();
  if (!conn.ok()) return conn.error();

  // One read transaction, so the rows fetched for the reply are the rows
  // scored; it ends when the connection closes.
  auto begun = conn->exec("BEGIN");
  if (!begun.ok()) return with_prefix("chunk scan failed: ", begun.error());
  auto kept = kept_chunk_vectors(*conn);
  if (!kept.ok()) return kept.error();
  const std::shared_ptr<const ChunkVectors> held = std::move(kept).value();

  const auto k = static_cast<size_t>(clamp_limit(limit, kMaxSearchHits));
  std::vector<RankedRow> ranked;
  if (held) {
    ranked = rank_copy(*held, embedding, k);
  } else {
    // No copy to read: rank the rows as they come, and have a copy read for
    // the next searches elsewhere.
    VectorRanker ranker(embedding, k);
    ORVANE_TRY(rank_while_reading(*conn, ranker));
    keep_chunk_vectors_later(*conn);
    ranked = ranker.take();
  }

  auto fetch = Statement::prepare(
      *conn, "SELECT id, message_id, conversation_id, role, content, created_at FROM memory_chunks WHERE rowid = ?1");
  if (!fetch.ok()) return with_prefix("cannot prepare chunk scan: ", fetch.error());
  json hits = json::array();
  for (const RankedRow& row : ranked) {
    auto hit = read_hit(*fetch, row);
    if (!hit.ok()) return with_prefix("cannot read chunk row: ", hit.error());
    hits.push_back(std::move(hit).value());
  }
  return hits;
}

Reply db_memory_status() {
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  auto messages = count(*conn, "SELECT COUNT(*) FROM messages");
  if (!messages.ok()) return with_prefix("cannot count messages: ", messages.error());
  auto chunks = count(*conn, "SELECT COUNT(*) FROM memory_chunks WHERE message_id <> ''");
  if (!chunks.ok()) return with_prefix("cannot count chunks: ", chunks.error());
  auto pending = count(*conn, std::string("SELECT COUNT(*) FROM messages m WHERE ") + kNoChunkForMessage);
  if (!pending.ok()) return with_prefix("cannot count pending messages: ", pending.error());
  json status = json::object();
  status["message_count"] = *messages;
  status["chunk_count"] = *chunks;
  status["pending_count"] = *pending;
  return status;
}

Reply db_memory_has_chunks() {
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  // The condition is the partial index's own, so the first index entry answers.
  auto any = count(*conn, kAnyChunkSql);
  if (!any.ok()) return with_prefix("cannot count chunks: ", any.error());
  return json(*any != 0);
}

Reply db_list_pending_messages(int64_t limit) {
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  std::string sql = std::string("SELECT ") + kMessageRowColumns + " FROM messages m WHERE " + kNoChunkForMessage +
                    " ORDER BY m.created_at, m.rowid LIMIT ?1";
  auto stmt = Statement::prepare(*conn, sql.c_str());
  if (!stmt.ok()) return with_prefix("cannot prepare pending query: ", stmt.error());
  stmt->bind(1, clamp_limit(limit, kMaxPendingPage));
  return collect_message_rows(*stmt, "cannot read pending messages: ", "cannot collect pending messages: ");
}

}  // namespace orvane::database
