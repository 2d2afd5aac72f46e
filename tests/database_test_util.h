// Helpers shared by the database tests: replies through the real router (the
// orvane-invoke driver, or the same command table in-process for arguments too
// large for a command line), and a raw SQLite handle for building fixture files
// and looking inside them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "database/vector_cache.h"
#include "router/router.h"
#include "support/test_env.h"

namespace orvane::testing {

/// Copies of the chunk vectors read on the searching thread, right after the
/// search that asked for one: a test then knows which search finds a copy.
inline void read_copies_inline() {
  database::set_chunk_vector_builder([](std::function<void()> read) { read(); });
}

/// Every test of this binary starts with copies read inline; a test that
/// wants them elsewhere sets its own builder and puts this one back.
inline const bool kCopiesReadInline = (read_copies_inline(), true);

/// The database file inside a TempHome.
inline std::filesystem::path db_file(const TempHome& home) { return home.app_data() / "database" / "orvane.db"; }

/// Runs a command through orvane-invoke and expects a success; answers the reply JSON.
inline json ok_reply(const std::string& name, const json& args = json::object()) {
  auto result = run_invoke(name, args.dump());
  EXPECT_EQ(result.exit_code, 0) << name << " " << args.dump().substr(0, 200) << " -> " << result.out << result.err;
  if (result.exit_code != 0) return json();
  return json::parse(result.out);
}

/// Runs a command through orvane-invoke and expects a failure; answers its sentence.
inline std::string error_reply(const std::string& name, const json& args = json::object()) {
  auto result = run_invoke(name, args.dump());
  EXPECT_EQ(result.exit_code, 1) << name << " -> " << result.out << result.err;
  return result.out;
}

/// The real command table in this process: for arguments beyond the 128 KiB
/// a single command-line argument may carry.
inline Reply invoke_in_process(const std::string& name, const json& args) {
  static const Router router(app::command_table(app::system_seams()));
  return router.invoke_inline(name, args);
}

/// A plain SQLite connection for fixtures; every failure throws.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message != nullptr ? message : "unknown";
      sqlite3_free(message);
      throw std::runtime_error(text + " in: " + sql);
    }
  }

  /// The first column of every row, as text ("" for NULL).
  std::vector<std::string> column(const std::string& sql) {
    sqlite3_stmt* stmt = prepare(sql);
    std::vector<std::string> values;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "",
                          static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return values;
  }

  int64_t integer(const std::string& sql) {
    auto values = column(sql);
    if (values.size() != 1) throw std::runtime_error("expected one row: " + sql);
    return std::stoll(values[0]);
  }

  std::string text(const std::string& sql) {
    auto values = column(sql);
    if (values.size() != 1) throw std::runtime_error("expected one row: " + sql);
    return values[0];
  }

  /// Runs `sql` once per entry of `rows`, binding each entry's texts (or blobs
  /// when `blob_columns` marks them) in order; all in one transaction.
  void insert_rows(const std::string& sql, const std::vector<std::vector<std::string>>& rows,
                   const std::vector<bool>& blob_columns = {}) {
    exec("BEGIN");
    sqlite3_stmt* stmt = prepare(sql);
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        bool blob = i < blob_columns.size() && blob_columns[i];
        int index = static_cast<int>(i) + 1;
        if (blob) {
          sqlite3_bind_blob(stmt, index, row[i].empty() ? "" : row[i].data(), static_cast<int>(row[i].size()),
                            SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_text(stmt, index, row[i].data(), static_cast<int>(row[i].size()), SQLITE_TRANSIENT);
        }
      }
      if (sqlite3_step(stmt) != SQLITE_DONE) {
        std::string text = sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        throw std::runtime_error(text);
      }
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec("COMMIT");
  }

  sqlite3* get() { return db_; }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    }
    return stmt;
  }

  sqlite3* db_ = nullptr;
};

}  // namespace orvane::testing
