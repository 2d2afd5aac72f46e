/// The file layer under the key store and the session file: size-capped reads,
/// atomic owner-only rewrites, setting an unreadable file aside, and the
/// advisory lock that lets two running instances share a store. Every disk
/// call goes through the file-system seam, so tests can fail any step.
///
/// Every routine answers the bare detail of a failure (an OS error text in the
/// form "<text> (os error N)" or a fixed detail); callers render it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/file_system.h"

namespace orvane::credentials {

/// Largest store file that is read, in bytes.
inline constexpr uint64_t kMaxStoreFileBytes = 524'288;

/// Files and their temporary and set-aside companions are owner-only.
inline constexpr unsigned kStoreFileMode = 0600;

/// What a store file holds: nothing (no file), its whole content, or too much to read.
struct StoreFileContent {
  std::optional<std::string> bytes;
  bool too_large = false;  // over `kMaxStoreFileBytes`; `bytes` is then empty
};

/// The whole content of the file at `path`, or nothing when its metadata cannot
/// be read (normally: it does not exist). A file over `kMaxStoreFileBytes` is
/// answered as `too_large`, unread; unreadable bytes fail. Whether the bytes
/// are text is the caller's question.
Result<StoreFileContent> read_store_file(platform::FileSystem& files, const std::filesystem::path& path);

/// Replaces the file at `path` with `bytes`: written to "<path>.tmp" (mode
/// 0600), flushed to disk, then renamed over `path`. On failure the old file
/// is untouched and the temporary file is removed.
Status replace_store_file(platform::FileSystem& files, const std::filesystem::path& path, std::string_view bytes);

/// Moves `path` to "<path>.corrupt" (mode 0600), replacing an older one. Best effort.
void set_aside_corrupt(platform::FileSystem& files, const std::filesystem::path& path);

/// Deletes the "<path>.tmp" a writer killed part-way left behind. Only under
/// the store's lock: a live writer holds it from making that file to renaming it.
void remove_stale_temporary(platform::FileSystem& files, const std::filesystem::path& path);

/// Whether a "<path>.tmp" is there (a writer's, or one a killed writer left).
bool has_temporary(platform::FileSystem& files, const std::filesystem::path& path);

/// Deletes `path`; a file whose metadata cannot be read counts as already gone.
Status remove_store_file(platform::FileSystem& files, const std::filesystem::path& path);

/// An exclusive advisory lock on "<store>.lock" beside a store, held across
/// one read-modify-write so that another running instance of the program
/// never interleaves its own. A separate file because the store itself is
/// replaced by rename. The lock file stays (removing it would race with a
/// waiting instance); the kernel drops the lock if the process dies.
class StoreLock {
 public:
  /// Waits for the lock of the store at `store_path`.
  static Result<StoreLock> acquire(platform::FileSystem& files, const std::filesystem::path& store_path);

 private:
  explicit StoreLock(platform::Handle held) : held_(std::move(held)) {}
  platform::Handle held_;  // dropping it releases the lock
};

}  // namespace orvane::credentials
