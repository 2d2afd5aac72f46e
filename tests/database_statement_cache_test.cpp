// Statements kept prepared on a connection: lent again reset and unbound,
// never holding a lock between uses, a second copy while one is out, a bound
// on how many are kept, and all of them finalized when the connection closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "database/sqlite.h"

namespace orvane {
namespace {
using database::Connection;
using database::Statement;

Connection open_memory() {
  sqlite3* handle = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  return Connection(handle);
}

int live_statements(const Connection& conn) {
  int count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.get(), nullptr); s != nullptr; s = sqlite3_next_stmt(conn.get(), s)) {
    ++count;
  }
  return count;
}

TEST(DatabaseStatementCache, LendsTheSameStatementResetAndUnbound) {
  Connection conn = open_memory();
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = Statement::prepare(conn, "SELECT ?1");
    ASSERT_TRUE(stmt.ok());
    stmt->bind(1, int64_t{41});
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->integer(0), 41);
    first = stmt->get();
  }  // given back in the middle of its rows
  auto again = Statement::prepare(conn, "SELECT ?1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->column_type(0), SQLITE_NULL) << "the earlier binding was kept";
}

TEST(DatabaseStatementCache, AKeptStatementHoldsNoLockAndFollowsSchemaChanges) {
  Connection conn = open_memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);").ok());
  {
    auto rows = Statement::prepare(conn, "SELECT * FROM t");
    ASSERT_TRUE(*rows->step());  // one row read, one left
  }
  // A statement left mid-read would keep the table locked.
  EXPECT_TRUE(conn.exec("ALTER TABLE t ADD COLUMN b DEFAULT 7").ok());
  auto rows = Statement::prepare(conn, "SELECT * FROM t");
  ASSERT_TRUE(*rows->step());
  EXPECT_EQ(sqlite3_column_count(rows->get()), 2);
  EXPECT_EQ(*rows->integer(1), 7);
}

TEST(DatabaseStatementCache, ASecondCopyWhileOneIsOutIsFinalizedOnReturn) {
  Connection conn = open_memory();
  {
    auto outer = Statement::prepare(conn, "SELECT 1");
    auto inner = Statement::prepare(conn, "SELECT 1");
    ASSERT_TRUE(outer.ok() && inner.ok());
    EXPECT_NE(outer->get(), inner->get());
    EXPECT_TRUE(*outer->step());
    EXPECT_TRUE(*inner->step());
    EXPECT_EQ(live_statements(conn), 2);
  }
  EXPECT_EQ(live_statements(conn), 1);
}

TEST(DatabaseStatementCache, KeepsABoundedNumberAndSurvivesAMove) {
  Connection conn = open_memory();
  for (int i = 0; i < 100; ++i) {
    const std::string sql = "SELECT " + std::to_string(i);
    auto stmt = Statement::prepare(conn, sql.c_str());
    ASSERT_TRUE(stmt.ok());
    EXPECT_TRUE(*stmt->step());
  }
  EXPECT_EQ(live_statements(conn), 64);

  // A statement lent before the connection moved goes back to the moved one.
  Connection moved;
  sqlite3_stmt* lent = nullptr;
  {
    auto out = Statement::prepare(conn, "SELECT 5");
    lent = out->get();
    moved = std::move(conn);
  }
  auto again = Statement::prepare(moved, "SELECT 5");
  EXPECT_EQ(again->get(), lent);
  EXPECT_EQ(live_statements(moved), 64);
}

TEST(DatabaseStatementCache, ClosingFinalizesKeptStatementsSoTheFileIsReleased) {
  const std::string path = ::testing::TempDir() + "statement_cache_close.db";
  std::remove(path.c_str());
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    Connection conn(handle);
    // An exclusive lock is held until the connection really closes; a close
    // deferred by a statement still alive would keep it.
    ASSERT_TRUE(conn.exec("PRAGMA locking_mode = EXCLUSIVE; CREATE TABLE t (a); INSERT INTO t VALUES (1);").ok());
    auto read = Statement::prepare(conn, "SELECT a FROM t");
    ASSERT_TRUE(*read->step());
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  Connection second(other);
  EXPECT_TRUE(second.exec("INSERT INTO t VALUES (2)").ok()) << second.last_error();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orvane
