/// The local database file `database/orvane.db` in the app-data folder, and the
/// one routine every database command reaches it through. The process keeps one
/// connection to the file and lends it to one command at a time: its data
/// version then moves only when another connection or process commits, which
/// is what tells the memory search whether its copy of the vectors is current.
/// The connection is opened again when the path names another file (a new
/// app-data folder, a file deleted or replaced), and every lease brings an
/// older file up to the current schema first. A file the engine cannot read as
/// a database at all (not one, or cut short) is set aside, kept under another
/// name, and a new one started, so the user can save again; the page is told once.
/// Threading: database commands are serial router commands, so they run one
/// at a time, in the order the page sent them, on the blocking pool; a lease
/// holds a lock, so any thread may take one. The busy timeout covers other
/// processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "database/sqlite.h"
#include "router/router.h"

namespace orvane::database {

/// Schema version a fully migrated file carries in user_version.
inline constexpr int kSchemaVersion = 4;

/// Size at which the write-ahead log, kept between commands, is checkpointed.
inline constexpr int64_t kWalCheckpointBytes = 1 << 20;

/// Path of `orvane.db`; creates the `database` folder (mode 0700) and missing parents.
Result<std::filesystem::path> database_path();

/// The shared connection, held for one command. A transaction still open when
/// the outermost lease ends is rolled back, as closing a connection would.
class DatabaseLease {
 public:
  DatabaseLease(const Connection& conn, std::unique_lock<std::recursive_mutex> hold);
  DatabaseLease(DatabaseLease&&) noexcept = default;
  DatabaseLease& operator=(DatabaseLease&&) = delete;
  ~DatabaseLease();

  operator const Connection&() const { return *conn_; }
  sqlite3* get() const { return conn_->get(); }
  Status exec(const char* sql) const { return conn_->exec(sql); }
  int64_t changes() const { return conn_->changes(); }
  std::string last_error() const { return conn_->last_error(); }

 private:
  const Connection* conn_;
  std::unique_lock<std::recursive_mutex> hold_;
};

/// The connection to a file at schema version 4 (or a newer one, left alone).
Result<DatabaseLease> open_database();

/// The connection for a command that only reads: the schema check and the
/// command's reads share one read transaction, so they see one state of the
/// file and take its locks once. The lease's end closes the transaction.
/// Inside another lease it is that lease's connection as it stands.
Result<DatabaseLease> read_database();

/// Closes the shared connection (the next lease opens it again).
void close_database();

/// What an unreadable database file is renamed to, beside its own name.
inline constexpr const char* kSetAsideSuffix = ".corrupt";

/// The sentence telling that an unreadable database file was set aside for a
/// new one, once: the first call after that happened answers it, later ones nothing.
std::optional<std::string> take_database_notice();

/// Command `db_notice`: opens the database (so an unreadable file is found and
/// set aside now), then answers `take_database_notice` as text or null.
Reply db_notice();

/// Total bytes of `orvane.db` and its "-wal" and "-shm" companions; missing files count 0.
uint64_t database_files_size(const std::filesystem::path& db_file);

/// Command `db_size`: the database's total size on disk, without opening it.
Reply db_size();

/// Command `db_vacuum`: compacts the database and answers its total size afterwards.
Reply db_vacuum();

}  // namespace orvane::database
