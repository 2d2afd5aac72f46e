#include "database/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "core/app_data.h"
#include "core/log.h"
#include "database/schema.h"
#include "database/vector_cache.h"

namespace orvane::database {
namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;

uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

Result<int> read_user_version(const Connection& conn) {
  auto stmt = Statement::prepare(conn, "PRAGMA user_version");
  if (!stmt.ok()) return stmt.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  if (!*row) return make_error("no schema version row");
  auto version = stmt->integer(0);
  if (!version.ok()) return version.error();
  return static_cast<int>(*version);
}

// After each commit: once the log holds kWalCheckpointBytes, fold it into the
// file and empty it, so the log's file never stays at its largest size. A
// reader of another process that holds the log is not waited for; a later
// commit tries again.
int fold_full_wal(void* page_size, sqlite3* db, const char* schema, int frames) {
  if (static_cast<int64_t>(frames) * reinterpret_cast<intptr_t>(page_size) < kWalCheckpointBytes) return SQLITE_OK;
  sqlite3_busy_timeout(db, 0);
  sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return SQLITE_OK;
}

// Checkpoints by size, counted in bytes: older files have larger pages than
// new ones. Best effort: the engine's own checkpoints stand when the page size
// cannot be read.
void limit_wal(const Connection& conn) {
  auto stmt = Statement::prepare(conn, "PRAGMA page_size");
  if (!stmt.ok()) return;
  auto row = stmt->step();
  if (!row.ok() || !*row) return;
  auto page_size = stmt->integer(0);
  if (!page_size.ok() || *page_size <= 0) return;
  sqlite3_wal_hook(conn.get(), fold_full_wal, reinterpret_cast<void*>(static_cast<intptr_t>(*page_size)));
}

}  // namespace

namespace {

std::optional<fs::path> database_file() {
  auto app_data = app_data_path();
  if (!app_data) return std::nullopt;
  return *app_data / "database" / "orvane.db";
}

Status make_database_dir(const fs::path& file) {
  // The folder holds the user's whole history: owner-only, like the app-data folder.
  auto made = create_dirs(file.parent_path(), 0700);
  if (!made.ok()) return with_prefix("cannot create database directory: ", made.error());
  return ok_status();
}

}  // namespace

Result<fs::path> database_path() {
  auto file = database_file();
  if (!file) return make_error(kNoLocalDataDir);
  ORVANE_TRY(make_database_dir(*file));
  return *file;
}

namespace {

// The connection lent to every command, and the path it was opened on.
struct Shared {
  std::recursive_mutex lock;
  Connection conn;
  std::string path;
  int depth = 0;  // leases held, nested ones included
  std::optional<std::string> notice;  // a file set aside, not yet told
};

Shared& shared() {
  static Shared instance;
  return instance;
}

// The file the connection has open is no longer the one at its path.
bool has_moved(const Connection& conn) {
  int moved = 0;
  return sqlite3_file_control(conn.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0;
}

Result<Connection> open_connection(const std::string& path) {
  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  Connection conn(handle);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    return make_error("cannot open local database: " +
                      std::string(handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  // The write-ahead log outlives the connection: closing does not copy it
  // back into the file; it is folded in once it grows past kWalCheckpointBytes.
  sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  auto foreign_keys = conn.exec("PRAGMA foreign_keys = ON");
  if (!foreign_keys.ok()) return with_prefix("cannot enable foreign keys: ", foreign_keys.error());
  return conn;
}

// Brings the file up to the current schema.
Status bring_up_to_date(const Connection& conn, bool& migrated_now) {
  auto version = read_user_version(conn);
  if (!version.ok()) return with_prefix("cannot read schema version: ", version.error());
  if (*version >= kSchemaVersion) return ok_status();
  auto migrated = migrate(conn, *version);
  if (!migrated.ok()) {
    log::warn(log::kApp, "database migration from schema version {} failed: {}", *version, migrated.error().message);
    return migrated.error();
  }
  migrated_now = true;
  // A new file is created, not migrated: only an upgrade is worth a line.
  if (*version > 0) log::info(log::kApp, "database migrated from schema version {} to {}", *version, kSchemaVersion);
  return ok_status();
}

// The engine found the file not to be a database at all, or cut short: every
// command would fail on it for good.
bool unreadable_file(const Connection& conn) {
  const int code = sqlite3_extended_errcode(conn.get()) & 0xFF;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Moves the file out of the way, kept under ".corrupt" names (an older set-aside
// copy is replaced); false when it could not be moved. Its write-ahead log
// goes first: left beside a new file it would be replayed into it.
bool set_aside(const fs::path& file) {
  const std::string base = file.string();
  const std::string aside = base + kSetAsideSuffix;
  if (::rename((base + "-wal").c_str(), (aside + "-wal").c_str()) != 0 && errno != ENOENT) return false;
  ::unlink((base + "-shm").c_str());  // derived from the log, rebuilt by the engine
  return ::rename(base.c_str(), aside.c_str()) == 0;
}

// Runs a kept statement that returns no rows.
Status run_kept(const Connection& conn, const char* sql) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt.ok()) return stmt.error();
  return stmt->run();
}

// The shared connection, locked for one command: opened, or opened again when
// its path names another file or the file moved; `fresh` when just opened.
struct Held {
  std::unique_lock<std::recursive_mutex> hold;
  bool fresh;
};

Result<Held> hold_connection() {
  auto path = database_file();
  if (!path) return make_error(kNoLocalDataDir);
  Shared& s = shared();
  std::unique_lock hold(s.lock);
  // A connection the engine could only open read-only (the folder or file was
  // not writable then) is opened again, so saves work once that is fixed.
  if (s.conn.get() != nullptr && s.depth == 0 &&
      (s.path != path->string() || has_moved(s.conn) || sqlite3_db_readonly(s.conn.get(), "main") == 1)) {
    forget_chunk_writes();
    s.conn = Connection();
    s.path.clear();
  }
  if (s.conn.get() != nullptr) return Held{std::move(hold), false};
  // An open connection whose file has not moved has its folder; a deleted
  // folder took the file with it and is made again here.
  ORVANE_TRY(make_database_dir(*path));
  auto opened = open_connection(path->string());
  if (!opened.ok()) return opened.error();
  s.conn = std::move(opened).value();
  s.path = path->string();
  return Held{std::move(hold), true};
}

// Sets the unreadable file under the held connection aside and opens a new,
// empty one in its place, to be told to the user once (`take_database_notice`).
// Where the file cannot be moved, `why` stands.
Status start_afresh(Shared& s, const Error& why, bool& migrated_now) {
  forget_chunk_writes();
  s.conn = Connection();
  const fs::path file = s.path;
  if (!set_aside(file)) return why;
  const std::string aside = file.string() + kSetAsideSuffix;
  log::error(log::kApp, "Database is unreadable, set aside as '{}' and started afresh: {}", aside, why.message);
  // The engine's reason is for the log; the user needs what happened and where the old file is.
  s.notice = "Your conversation history could not be read, so its file was set aside as '" + aside +
             "' and a new, empty history was started.";
  auto opened = open_connection(s.path);
  if (!opened.ok()) return opened.error();
  s.conn = std::move(opened).value();
  migrated_now = true;  // a new file: its vectors and log start from nothing
  return bring_up_to_date(s.conn, migrated_now);
}

// Brings the held connection's file up to date; a failure drops the connection.
// A file that is no database at all is set aside for a new one, only by the
// outermost lease: an inner one must not pull the file from under its caller.
Status check_schema(Shared& s, bool fresh) {
  bool migrated_now = false;
  auto current = bring_up_to_date(s.conn, migrated_now);
  if (!current.ok() && s.depth == 0 && unreadable_file(s.conn)) current = start_afresh(s, current.error(), migrated_now);
  if (!current.ok()) {
    forget_chunk_writes();
    s.conn = Connection();  // the next command starts from a fresh open
    s.path.clear();
    return current.error();
  }
  if (fresh || migrated_now) {
    // The chunks table exists now; a new connection, or one that has just
    // rewritten the file, starts without a copy of the vectors.
    watch_chunk_writes(s.conn);
    limit_wal(s.conn);  // the page size is settled now
  }
  return ok_status();
}

}  // namespace

DatabaseLease::DatabaseLease(const Connection& conn, std::unique_lock<std::recursive_mutex> hold)
    : conn_(&conn), hold_(std::move(hold)) {
  ++shared().depth;
}

DatabaseLease::~DatabaseLease() {
  if (!hold_.owns_lock()) return;  // moved from
  if (--shared().depth == 0 && conn_->get() != nullptr && sqlite3_get_autocommit(conn_->get()) == 0) {
    static_cast<void>(run_kept(*conn_, "ROLLBACK"));  // the command is over: nobody to tell
  }
}

Result<DatabaseLease> open_database() {
  auto held = hold_connection();
  if (!held.ok()) return held.error();
  Shared& s = shared();
  ORVANE_TRY(check_schema(s, held->fresh));
  return DatabaseLease(s.conn, std::move(held->hold));
}

Result<DatabaseLease> read_database() {
  auto held = hold_connection();
  if (!held.ok()) return held.error();
  Shared& s = shared();
  // Inside another command's lease its transaction, if any, stands.
  const bool outermost = s.depth == 0;
  if (outermost && !held->fresh && run_kept(s.conn, "BEGIN").ok()) {
    // The version read opens the snapshot the command then reads.
    auto version = read_user_version(s.conn);
    if (version.ok() && *version >= kSchemaVersion) return DatabaseLease(s.conn, std::move(held->hold));
    static_cast<void>(run_kept(s.conn, "ROLLBACK"));  // migrated (or its error told) below
  }
  ORVANE_TRY(check_schema(s, held->fresh));
  if (outermost) {
    auto begun = run_kept(s.conn, "BEGIN");
    if (!begun.ok()) return with_prefix("cannot start reading the database: ", begun.error());
  }
  return DatabaseLease(s.conn, std::move(held->hold));
}

std::optional<std::string> take_database_notice() {
  Shared& s = shared();
  std::lock_guard hold(s.lock);
  return std::exchange(s.notice, std::nullopt);
}

Reply db_notice() {
  // Opening is what finds a file that cannot be read; its own failure is other commands' to tell.
  { static_cast<void>(open_database()); }
  auto notice = take_database_notice();
  return notice ? json(*notice) : json(nullptr);
}

void close_database() {
  Shared& s = shared();
  std::lock_guard hold(s.lock);
  if (s.depth != 0) return;
  forget_chunk_writes();
  s.conn = Connection();
  s.path.clear();
}

uint64_t database_files_size(const fs::path& db_file) {
  std::string base = db_file.string();
  return file_size_or_zero(base) + file_size_or_zero(base + "-wal") + file_size_or_zero(base + "-shm");
}

Reply db_size() {
  auto path = database_path();
  if (!path.ok()) return path.error();
  return json(database_files_size(*path));
}

Reply db_vacuum() {
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  auto checkpoint = conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!checkpoint.ok()) return with_prefix("cannot checkpoint database: ", checkpoint.error());
  auto vacuum = conn->exec("VACUUM");
  if (!vacuum.ok()) return with_prefix("cannot vacuum database: ", vacuum.error());
  // VACUUM in WAL mode writes the new file into the log; fold it back in and
  // truncate the log so the answer is the compacted size.
  auto fold = conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!fold.ok()) return with_prefix("cannot checkpoint database: ", fold.error());
  auto path = database_path();
  if (!path.ok()) return path.error();
  return json(database_files_size(*path));
}

}  // namespace orvane::database
