/// Thin RAII layer over the SQLite C API for the database commands: one owned
/// connection, prepared statements with bound parameters (outside text is never
/// spliced into SQL), and typed column reads that report a mismatched storage
/// class as an error instead of converting it silently.
/// Threading: a connection and its statements belong to the one thread that
/// opened them (the connection is opened without SQLite's mutex).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace orvane::database {

/// Statements a connection keeps prepared between uses, by their SQL text.
/// Held on the heap so a moved connection's statements still find it.
class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  /// The kept statement for `sql`, lent until given back; nullptr when there
  /// is none or it is already out.
  sqlite3_stmt* take(std::string_view sql);
  /// Resets `stmt` and keeps it, or finalizes it when the cache is full or
  /// keeps another one for the same text.
  void give_back(sqlite3_stmt* stmt);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct Kept {
    sqlite3_stmt* stmt;
    bool lent;
  };
  std::unordered_map<std::string, Kept, Hash, std::equal_to<>> kept_;
};

/// An open connection; closed when it goes out of scope.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : db_(handle), cache_(std::make_unique<StatementCache>()) {}
  ~Connection();
  Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) { other.db_ = nullptr; }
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
  friend class Statement;
  void close();

  sqlite3* db_ = nullptr;
  // Commands run the same few statements over and over; preparing one costs
  // about as much as a short query.
  std::unique_ptr<StatementCache> cache_;
};

/// One prepared statement. Bind indexes are 1-based, column indexes 0-based.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_), cache_(other.cache_) {
    other.stmt_ = nullptr;
  }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  /// Prepares `sql` on `conn`, or lends the statement the connection kept from
  /// an earlier use (reset, no bindings); the error is the engine's text.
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
  StatementCache* cache_ = nullptr;  // where the statement goes back to
};

/// Prefixes an engine error text with a fixed sentence start ("cannot ...: ").
inline Error with_prefix(std::string_view prefix, const Error& engine) {
  return make_error(std::string(prefix) + engine.message);
}

}  // namespace orvane::database
