/// Thin RAII layer over the SQLite C API for the database commands: one owned
/// connection, prepared statements with bound parameters (outside text is never
/// spliced into SQL), and typed column reads that report a mismatched storage
/// class as an error instead of converting it silently.
/// Threading: a connection and its statements belong to the one thread that
/// opened them (the connection is opened without SQLite's mutex).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane::database {

/// An open connection; closed when it goes out of scope.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : db_(handle) {}
  ~Connection();
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }

  /// The engine's text for the connection's last error.
  std::string last_error() const;

  /// Runs one or more statements without parameters; the error is the engine's text.
  Status exec(const char* sql) const;

  /// Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const { return sqlite3_changes64(db_); }

 private:
  sqlite3* db_ = nullptr;
};

/// One prepared statement. Bind indexes are 1-based, column indexes 0-based.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  /// Prepares `sql` on `conn`; the error is the engine's text.
  static Result<Statement> prepare(const Connection& conn, const char* sql);

  void bind(int index, std::string_view text);
  void bind(int index, int64_t value);
  void bind_blob(int index, std::span<const uint8_t> bytes);

  /// Advances one row: true on a row, false when done, the engine's text on failure.
  Result<bool> step();
  /// Runs a statement that returns no rows to completion.
  Status run();
  void reset();

  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  /// A TEXT column; another storage class is an error.
  Result<std::string> text(int col) const;
  /// An INTEGER column; another storage class is an error.
  Result<int64_t> integer(int col) const;
  /// A REAL (or INTEGER) column as a double.
  Result<double> real(int col) const;
  /// The bytes of a BLOB column; valid until the next step. Other classes are an error.
  Result<std::span<const uint8_t>> blob(int col) const;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  Error type_error(int col, const char* expected) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

/// Prefixes an engine error text with a fixed sentence start ("cannot ...: ").
inline Error with_prefix(std::string_view prefix, const Error& engine) {
  return make_error(std::string(prefix) + engine.message);
}

}  // namespace orvane::database
