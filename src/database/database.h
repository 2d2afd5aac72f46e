/// The local database file `database/orvane.db` in the app-data folder, and the
/// one routine every database command opens it through. No connection outlives
/// its command: each command opens, works and closes, and every open brings an
/// older file up to the current schema first.
/// Threading: database commands are synchronous router commands, so they run
/// one at a time on the window thread; the busy timeout covers other processes.
#pragma once

#include <cstdint>
#include <filesystem>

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

/// An open connection to a file at schema version 4 (or a newer one, left alone).
Result<Connection> open_database();

/// Total bytes of `orvane.db` and its "-wal" and "-shm" companions; missing files count 0.
uint64_t database_files_size(const std::filesystem::path& db_file);

/// Command `db_size`: the database's total size on disk, without opening it.
Reply db_size();

/// Command `db_vacuum`: compacts the database and answers its total size afterwards.
Reply db_vacuum();

}  // namespace orvane::database
