#include "database/database.h"

#include <sys/stat.h>

#include <string>

#include "core/app_data.h"
#include "core/log.h"
#include "database/schema.h"

namespace orvane::database {
namespace fs = std::filesystem;

namespace {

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

}  // namespace

Result<fs::path> database_path() {
  auto app_data = app_data_path();
  if (!app_data) return make_error(kNoLocalDataDir);
  fs::path dir = *app_data / "database";
  // The folder holds the user's whole history: owner-only, like the app-data folder.
  auto made = create_dirs(dir, 0700);
  if (!made.ok()) return with_prefix("cannot create database directory: ", made.error());
  return dir / "orvane.db";
}

Result<Connection> open_database() {
  auto path = database_path();
  if (!path.ok()) return path.error();

  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path->c_str(), &handle, flags, nullptr);
  Connection conn(handle);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    return make_error("cannot open local database: " +
                      std::string(handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, 5000);

  auto foreign_keys = conn.exec("PRAGMA foreign_keys = ON");
  if (!foreign_keys.ok()) return with_prefix("cannot enable foreign keys: ", foreign_keys.error());

  auto version = read_user_version(conn);
  if (!version.ok()) return with_prefix("cannot read schema version: ", version.error());

  auto migrated = migrate(conn, *version);
  if (!migrated.ok()) {
    log::warn(log::kApp, "database migration from schema version {} failed: {}", *version, migrated.error().message);
    return migrated.error();
  }
  // A new file is created, not migrated: only an upgrade is worth a line.
  if (*version > 0 && *version < kSchemaVersion) {
    log::info(log::kApp, "database migrated from schema version {} to {}", *version, kSchemaVersion);
  }
  return conn;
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
