// The RAII layer over SQLite's C API: the connection, prepared statements with
// bound parameters, and errors in the database commands' sentences.
#include "database/sqlite.h"

#include <string>

namespace orvane::database {

namespace {
// Storage class names for type_error messages; any other code, SQLITE_NULL included, reads as
// "null".
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

// Kept statements are capped at 64 per connection; statements for further distinct SQL texts are
// finalized after each use and prepared again next time.
constexpr size_t kMaxKeptStatements = 64;

}  // namespace

StatementCache::~StatementCache() {
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
}

// Returns null when nothing is kept for this SQL or the kept statement is already lent, so a
// second simultaneous use of the same SQL gets its own freshly prepared copy.
sqlite3_stmt* StatementCache::take(std::string_view sql) {
  auto found = kept_.find(sql);
  if (found == kept_.end() || found->second.lent) return nullptr;
  found->second.lent = true;
  return found->second.stmt;
}

// Statements are matched by the text sqlite3_sql reports, which is the text they were prepared
// from.
void StatementCache::give_back(sqlite3_stmt* stmt) {
  // A reset statement holds no read transaction and no lock on a table.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  const char* sql = sqlite3_sql(stmt);
  auto found = kept_.find(std::string_view(sql));
  if (found != kept_.end() && found->second.stmt == stmt) {
    found->second.lent = false;
  } else if (found == kept_.end() && kept_.size() < kMaxKeptStatements) {
    kept_.emplace(sql, Kept{stmt, false});
  } else {
    sqlite3_finalize(stmt);  // a second copy, lent while the kept one was out
  }
}

void Connection::close() {
  // The kept statements go first; close_v2 defers the close until any
  // statement still alive is finalized.
  cache_.reset();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Connection::~Connection() { close(); }

// The other connection is left with a null handle, so its destructor closes nothing and its
// moved-from cache is empty.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

std::string Connection::last_error() const {
  // Without a handle there is no SQLite message to read, so a fixed text stands in.
  return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
}

Status Connection::exec(const char* sql) const {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return ok_status();
  // sqlite3_exec allocates the message, which must be freed with sqlite3_free; without one, the
  // result code's generic text is used.
  std::string text = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return make_error(std::move(text));
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // A statement from a caching connection returns to the cache, which resets it, instead of being
  // finalized.
  if (cache_ != nullptr) {
    cache_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Result<Statement> Statement::prepare(const Connection& conn, const char* sql) {
  Statement statement;
  statement.db_ = conn.get();
  statement.cache_ = conn.cache_.get();
  if (statement.cache_ != nullptr) statement.stmt_ = statement.cache_->take(sql);
  if (statement.stmt_ != nullptr) return statement;
  // Length -1 reads the SQL up to its NUL; the persistent flag tells SQLite that cached statements
  // are long-lived.
  if (sqlite3_prepare_v3(conn.get(), sql, -1, statement.cache_ != nullptr ? SQLITE_PREPARE_PERSISTENT : 0,
                         &statement.stmt_, nullptr) != SQLITE_OK) {
    return make_error(conn.last_error());
  }
  return statement;
}

void Statement::bind(int index, std::string_view text) {
  // A null data pointer would bind SQL NULL; an empty text must stay text.
  sqlite3_bind_text64(stmt_, index, text.data() != nullptr ? text.data() : "", text.size(), SQLITE_TRANSIENT,
                      SQLITE_UTF8);
}

void Statement::bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::bind_blob(int index, std::span<const uint8_t> bytes) {
  // An empty span may carry a null pointer, which would bind SQL NULL; a zeroblob of length 0
  // keeps it a blob.
  if (bytes.empty()) {
    sqlite3_bind_zeroblob(stmt_, index, 0);
  } else {
    sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return make_error(sqlite3_errmsg(db_));
}

// Steps to completion and discards any rows, for statements run only for their effect.
Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row.ok()) return row.error();
    if (!*row) return ok_status();
  }
}

// Bindings return to NULL, so a parameter left unbound on the next use cannot carry the previous
// value.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Error Statement::type_error(int col, const char* expected) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return make_error(std::string("column ") + (name != nullptr ? name : std::to_string(col)) + " holds " +
                    storage_class_name(sqlite3_column_type(stmt_, col)) + ", expected " + expected);
}

Result<std::string> Statement::text(int col) const {
  // No type conversion is done: an integer in a text column is an error, not a digit string.
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return type_error(col, "text");
  const unsigned char* data = sqlite3_column_text(stmt_, col);
  if (data == nullptr) return make_error(sqlite3_errmsg(db_));
  // The size is read after the text pointer so that it counts the bytes of that UTF-8 form.
  int size = sqlite3_column_bytes(stmt_, col);
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

Result<int64_t> Statement::integer(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return type_error(col, "integer");
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<double> Statement::real(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  // An integer is also accepted here and converted, unlike text and integer, which demand their
  // exact class.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return type_error(col, "real");
  return sqlite3_column_double(stmt_, col);
}

Result<std::span<const uint8_t>> Statement::blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return type_error(col, "blob");
  const void* data = sqlite3_column_blob(stmt_, col);
  int size = sqlite3_column_bytes(stmt_, col);
  // A zero-length blob yields a null pointer normally; only null with a positive size is a
  // failure.
  if (data == nullptr && size > 0) return make_error(sqlite3_errmsg(db_));
  return std::span<const uint8_t>(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
}

}  // namespace orvane::database
