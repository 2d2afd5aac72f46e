// Settings and the research extract cache: limits at their boundaries, the
// order of the checks against the open, upserts, and pruning to the 500
// entries used most recently.
#include <gtest/gtest.h>

#include "database/database.h"
#include "database_test_util.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::db_file;
using testing::error_reply;
using testing::invoke_in_process;
using testing::ok_reply;
using testing::RawDb;
using testing::TempHome;

json entry(const std::string& key, const std::string& title = "Title", const std::string& markdown = "# md",
           const std::string& excerpt = "short") {
  return {{"key", key},     {"sourceUrl", "https://example.org/a"}, {"kind", "article"}, {"title", title},
          {"author", "Ann"}, {"published", "2024-01-01"},           {"markdown", markdown}, {"excerpt", excerpt}};
}

TEST(DatabaseSettings, GetSetAndOverwrite) {
  TempHome home;
  // A key that was never set reads back as null, whereas a key stored with an empty value reads
  // back as "" (checked further down), so the two cases stay distinct.
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", "vision.config.v1"}}), nullptr);
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", ""}}), nullptr);  // no check on reading
  EXPECT_EQ(ok_reply("db_set_setting", {{"key", "vision.config.v1"}, {"value", "{\"a\":1}"}}), nullptr);
  EXPECT_EQ(ok_reply("db_set_setting", {{"key", "other"}, {"value", ""}}), nullptr);
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", "vision.config.v1"}}), "{\"a\":1}");
  // Setting an existing key replaces its value instead of failing or adding a second entry.
  EXPECT_EQ(ok_reply("db_set_setting", {{"key", "vision.config.v1"}, {"value", "second"}}), nullptr);
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", "vision.config.v1"}}), "second");
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", "other"}}), "");
  // Key lookup is case-sensitive: the same key with different capitals counts as unset.
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", "VISION.config.v1"}}), nullptr);
}

TEST(DatabaseSettings, LimitsAreCheckedBeforeOpening) {
  TempHome home;
  EXPECT_EQ(error_reply("db_set_setting", {{"key", ""}, {"value", "v"}}), "setting key must be 1–128 chars");
  EXPECT_EQ(error_reply("db_set_setting", {{"key", std::string(129, 'k')}, {"value", "v"}}),
            "setting key must be 1–128 chars");
  EXPECT_EQ(error_reply("db_set_setting", {{"key", "k"}, {"value", std::string(100'001, 'v')}}),
            "setting value exceeds 100KB");
  // None of the three rejected writes created the database directory, which is what shows the
  // limits are checked before the database is opened.
  EXPECT_FALSE(fs::exists(home.app_data() / "database"));
  // The largest allowed key and value, 128 and 100000 characters, must be stored and read back
  // unchanged, so both bounds are pinned exactly.
  std::string key(128, 'k');
  std::string value(100'000, 'v');
  EXPECT_EQ(ok_reply("db_set_setting", {{"key", key}, {"value", value}}), nullptr);
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", key}}), value);
}

TEST(DatabaseExtractCache, PutGetAndUpsert) {
  TempHome home;
  EXPECT_EQ(ok_reply("research_cache_get", {{"key", "k1"}}), nullptr);
  EXPECT_EQ(ok_reply("research_cache_put", entry("k1")), nullptr);
  json got = ok_reply("research_cache_get", {{"key", "k1"}});
  std::vector<std::string> keys;
  // Field names are collected in reply order and compared as an ordered list, so the order of the
  // fields is checked, not only which ones are present.
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "source_url", "kind", "title", "author", "published", "markdown",
                                            "excerpt", "created_at"}));
  EXPECT_EQ(got["source_url"], "https://example.org/a");
  EXPECT_EQ(got["markdown"], "# md");

  json changed = entry("k1", "New title", "new body", "new excerpt");
  changed["kind"] = "pdf";
  ok_reply("research_cache_put", changed);
  json again = ok_reply("research_cache_get", {{"key", "k1"}});
  // An upsert keeps the first created_at while every other field takes the new values.
  EXPECT_EQ(again["created_at"], got["created_at"]);
  EXPECT_EQ(again["kind"], "pdf");
  EXPECT_EQ(again["title"], "New title");
  EXPECT_EQ(again["markdown"], "new body");
  EXPECT_EQ(again["excerpt"], "new excerpt");
  RawDb db(db_file(home));
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM extract_cache"), 1);
  // accessed_at is read straight from the table and must not be earlier than the first creation
  // time, because the second put and the reads touch the row.
  EXPECT_GE(db.integer("SELECT accessed_at FROM extract_cache"), got["created_at"].get<int64_t>());
}

TEST(DatabaseExtractCache, KeyIsCheckedAfterOpening) {
  TempHome home;
  // Unlike the settings limits, this rejection comes after the open, so the schema at user_version
  // 4 already exists when it is reported.
  EXPECT_EQ(error_reply("research_cache_get", {{"key", ""}}), "cache key must be 1–128 chars");
  RawDb db(db_file(home));
  EXPECT_EQ(db.integer("PRAGMA user_version"), 4);
}

TEST(DatabaseExtractCache, PutLimitsInOrder) {
  TempHome home;
  struct Case {
    json args;
    const char* sentence;
  };
  // Cases with two bad fields show which check wins: a 129-character key with a 1001-character
  // title reports the key, so the key is checked before the title and excerpt (limits 1000 and
  // 4000).
  const std::vector<Case> cases = {
      {entry(""), "cache key must be 1–128 chars"},
      {entry(std::string(129, 'k'), std::string(1001, 't')), "cache key must be 1–128 chars"},
      {entry("k", std::string(1001, 't')), "title/excerpt too long"},
      {entry("k", "t", "m", std::string(4001, 'e')), "title/excerpt too long"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_reply("research_cache_put", c.args), c.sentence) << c.args.dump().substr(0, 80);
  }
  // Markdown comes before title and excerpt; too long for a command line.
  auto big = invoke_in_process("research_cache_put",
                               entry("k", std::string(1001, 't'), std::string(500'001, 'm'), std::string(4001, 'e')));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, "extract exceeds the 500 KB cache row limit");

  // Every field at its maximum (128, 1000, 500000, 4000) must be accepted and end up as a single
  // row.
  auto at_limits = invoke_in_process("research_cache_put", entry(std::string(128, 'k'), std::string(1000, 't'),
                                                                  std::string(500'000, 'm'), std::string(4000, 'e')));
  ASSERT_TRUE(at_limits.ok()) << at_limits.error().message;
  RawDb db(db_file(home));
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM extract_cache"), 1);
}

// 500 entries used at distinct times in the past, oldest first ("k0").
void fill_cache(const TempHome& home) {
  // Opening first creates the schema, so the raw inserts below find an existing extract_cache
  // table.
  ASSERT_TRUE(database::open_database().ok());
  RawDb db(db_file(home));
  std::vector<std::vector<std::string>> rows;
  // Row i gets key "k"+i and time 1000+i as both created_at and accessed_at: k0 at 1000 is the
  // least recently used and k499 at 1499 the most.
  for (int i = 0; i < 500; ++i) rows.push_back({"k" + std::to_string(i), std::to_string(1000 + i)});
  db.insert_rows("INSERT INTO extract_cache (key, created_at, accessed_at) VALUES (?1, ?2, ?2)", rows);
}

TEST(DatabaseExtractCache, PruneKeepsTheMostRecentlyUsed) {
  TempHome home;
  fill_cache(home);
  // The put makes 501 rows, and pruning brings the table back to 500 by removing the least
  // recently accessed row, k0 at 1000.
  ok_reply("research_cache_put", entry("new-1"));
  RawDb db(db_file(home));
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM extract_cache"), 500);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM extract_cache WHERE key = 'k0'"), 0);

  // Reading k1 (now the oldest) makes it recent: k2 goes next instead.
  ASSERT_NE(ok_reply("research_cache_get", {{"key", "k1"}}), nullptr);
  // k1's access time was just refreshed, so this put removes k2 (accessed at 1002) while k3 (1003)
  // survives.
  ok_reply("research_cache_put", entry("new-2"));
  EXPECT_EQ(db.column("SELECT key FROM extract_cache WHERE key IN ('k1', 'k2', 'k3', 'new-1', 'new-2') ORDER BY key"),
            (std::vector<std::string>{"k1", "k3", "new-1", "new-2"}));
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM extract_cache"), 500);

  // Rewriting an existing key adds nothing, so nothing is pruned.
  ok_reply("research_cache_put", entry("k3"));
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM extract_cache"), 500);
}

TEST(DatabaseExtractCache, PruneBreaksTiesByAge) {
  TempHome home;
  fill_cache(home);
  {
    RawDb db(db_file(home));
    // Every row now has the same accessed_at, so only created_at (1000 to 1499) can decide which
    // row is removed.
    db.exec("UPDATE extract_cache SET accessed_at = 1000");
  }
  // 501 entries; the other 500 all used at the same moment: the first stored goes.
  ok_reply("research_cache_put", entry("k-new"));
  RawDb db(db_file(home));
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM extract_cache"), 500);
  // Together with the next check this means k0 is gone and k-new is kept: among equally recent
  // rows, the one created earliest is removed.
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM extract_cache WHERE key IN ('k0', 'k-new')"), 1);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM extract_cache WHERE key = 'k-new'"), 1);
}

}  // namespace
}  // namespace orvane
