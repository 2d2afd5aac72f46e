// The research reader's cache of extracted documents, trimmed to the most
// recently used entries.
#include "database/extract_cache.h"

#include <array>

#include "database/database.h"
#include "platform/clock.h"

namespace orvane::database {

namespace {
constexpr size_t kMaxCacheKey = 128;
constexpr size_t kMaxMarkdown = 500'000;
constexpr size_t kMaxTitle = 1'000;
constexpr size_t kMaxExcerpt = 4'000;

// Rejects an empty key or one longer than kMaxCacheKey; the limits here are compared with
// std::string::size(), so they count bytes, and a 129-byte key fails.
bool valid_key(const std::string& key) { return !key.empty() && key.size() <= kMaxCacheKey; }
}  // namespace

// Answers null when no row has the key; otherwise an object holding the eight text columns plus
// created_at, after stamping the row's accessed_at with the current time.
Reply research_cache_get(std::string key) {
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  // The database is opened before the key is checked, so even a rejected call opens it and brings
  // its schema up to date.
  if (!valid_key(key)) return make_error("cache key must be 1–128 chars");
  auto stmt = Statement::prepare(*conn, R"sql(
    SELECT key, source_url, kind, title, author, published, markdown, excerpt, created_at
    FROM extract_cache WHERE key = ?1)sql");
  if (!stmt.ok()) return with_prefix("cannot read extract cache: ", stmt.error());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row.ok()) return with_prefix("cannot read extract cache: ", row.error());
  if (!*row) return json(nullptr);

  // Names in SELECT column order: index col here is column col of the statement, and created_at
  // (column 8) is read separately as an integer, so a column added to the query must be added in
  // both places.
  static constexpr std::array<const char*, 8> kTextKeys = {"key",       "source_url", "kind",     "title",
                                                           "author",    "published",  "markdown", "excerpt"};
  json entry = json::object();
  for (int col = 0; col < static_cast<int>(kTextKeys.size()); ++col) {
    auto text = stmt->text(col);
    if (!text.ok()) return with_prefix("cannot read extract cache: ", text.error());
    entry[kTextKeys[col]] = std::move(text).value();
  }
  auto created = stmt->integer(8);
  if (!created.ok()) return with_prefix("cannot read extract cache: ", created.error());
  entry["created_at"] = *created;

  // The read counts as a use: a fresh accessed_at keeps this entry among the newest that the prune
  // in research_cache_put keeps; a failed touch fails the whole get.
  auto touch = Statement::prepare(*conn, "UPDATE extract_cache SET accessed_at = ?2 WHERE key = ?1");
  if (!touch.ok()) return with_prefix("cannot touch extract cache: ", touch.error());
  touch->bind(1, key);
  touch->bind(2, static_cast<int64_t>(platform::now_ms()));
  auto touched = touch->run();
  if (!touched.ok()) return with_prefix("cannot touch extract cache: ", touched.error());
  return entry;
}

Reply research_cache_put(std::string key, std::string source_url, std::string kind, std::string title,
                         std::string author, std::string published, std::string markdown, std::string excerpt) {
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  if (!valid_key(key)) return make_error("cache key must be 1–128 chars");
  if (markdown.size() > kMaxMarkdown) return make_error("extract exceeds the 500 KB cache row limit");
  if (title.size() > kMaxTitle || excerpt.size() > kMaxExcerpt) return make_error("title/excerpt too long");

  // Both timestamps take ?9 on insert; on conflict created_at is not in the update list, so it
  // keeps the first write's time while everything else is replaced.
  auto upsert = Statement::prepare(*conn, R"sql(
    INSERT INTO extract_cache
      (key, source_url, kind, title, author, published, markdown, excerpt, created_at, accessed_at)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)
    ON CONFLICT(key) DO UPDATE SET
      source_url = excluded.source_url, kind = excluded.kind, title = excluded.title,
      author = excluded.author, published = excluded.published, markdown = excluded.markdown,
      excerpt = excluded.excerpt, accessed_at = excluded.accessed_at)sql");
  if (!upsert.ok()) return with_prefix("cannot write extract cache: ", upsert.error());
  upsert->bind(1, key);
  upsert->bind(2, source_url);
  upsert->bind(3, kind);
  upsert->bind(4, title);
  upsert->bind(5, author);
  upsert->bind(6, published);
  upsert->bind(7, markdown);
  upsert->bind(8, excerpt);
  upsert->bind(9, static_cast<int64_t>(platform::now_ms()));
  auto written = upsert->run();
  if (!written.ok()) return with_prefix("cannot write extract cache: ", written.error());

  // Entries used in the same millisecond: the later-written one counts as newer.
  auto prune = Statement::prepare(*conn, R"sql(
    DELETE FROM extract_cache WHERE rowid NOT IN (
      SELECT rowid FROM extract_cache ORDER BY accessed_at DESC, rowid DESC LIMIT ?1))sql");
  if (!prune.ok()) return with_prefix("cannot prune extract cache: ", prune.error());
  // Keeps the kExtractCacheCapacity rows with the latest accessed_at; with one row too many, the
  // single oldest is deleted, the lower rowid on a tie.
  prune->bind(1, kExtractCacheCapacity);
  auto pruned = prune->run();
  if (!pruned.ok()) return with_prefix("cannot prune extract cache: ", pruned.error());
  // Success carries no data, only null.
  return json(nullptr);
}

}  // namespace orvane::database
