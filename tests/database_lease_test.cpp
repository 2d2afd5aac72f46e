// The lease a read-only command takes: the schema check and the command's
// reads see one state of the file, the lease's end closes that snapshot, and
// inside another command's lease it reads what that command has written.
#include <gtest/gtest.h>

#include <string>

#include "database/database.h"
#include "database_test_util.h"

namespace orvane {
namespace {
using database::Statement;
using testing::db_file;
using testing::ok_reply;
using testing::RawDb;
using testing::TempHome;

std::string setting(const database::DatabaseLease& lease, const std::string& key) {
  auto stmt = Statement::prepare(lease, "SELECT value FROM settings WHERE key = ?1");
  EXPECT_TRUE(stmt.ok());
  stmt->bind(1, key);
  auto row = stmt->step();
  EXPECT_TRUE(row.ok());
  if (!row.ok() || !*row) return "(none)";
  return *stmt->text(0);
}

TEST(DatabaseReadLease, ReadsOneSnapshotUntilTheLeaseEnds) {
  TempHome home;
  ASSERT_EQ(ok_reply("db_set_setting", {{"key", "k"}, {"value", "before"}}), nullptr);
  RawDb other(db_file(home));
  {
    auto lease = database::read_database();
    ASSERT_TRUE(lease.ok()) << lease.error().message;
    EXPECT_EQ(setting(*lease, "k"), "before");
    other.exec("UPDATE settings SET value = 'after' WHERE key = 'k'");
    EXPECT_EQ(setting(*lease, "k"), "before") << "a commit by another connection showed up mid-command";
    EXPECT_EQ(sqlite3_get_autocommit(lease->get()), 0);
  }
  // The snapshot is gone with the lease: the next command reads the commit,
  // and nothing pins the log any more.
  EXPECT_EQ(ok_reply("db_get_setting", {{"key", "k"}}), "after");
  EXPECT_EQ(other.text("PRAGMA wal_checkpoint(TRUNCATE)"), "0");
}

TEST(DatabaseReadLease, InsideAnotherLeaseItReadsThatLeasesTransaction) {
  TempHome home;
  auto outer = database::open_database();
  ASSERT_TRUE(outer.ok()) << outer.error().message;
  ASSERT_TRUE(outer->exec("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('k', 'new');").ok());
  {
    auto inner = database::read_database();
    ASSERT_TRUE(inner.ok()) << inner.error().message;
    EXPECT_EQ(setting(*inner, "k"), "new");
  }
  // The inner lease's end left the outer transaction alone.
  EXPECT_EQ(sqlite3_get_autocommit(outer->get()), 0);
  ASSERT_TRUE(outer->exec("COMMIT").ok());
  EXPECT_EQ(setting(*outer, "k"), "new");
}

}  // namespace
}  // namespace orvane
