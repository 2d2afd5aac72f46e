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
#include <string_view>

#include "core/result.h"
#include "platform/file_system.h"

namespace orvane::credentials {

/// Largest store file that is read, in bytes.
inline constexpr uint64_t kMaxStoreFileBytes = 524'288;

/// Files and their temporary and set-aside companions are owner-only.
inline constexpr unsigned kStoreFileMode = 0600;

/// The whole content of the file at `path`, or nothing when its metadata cannot
/// be read (normally: it does not exist). A file over `kMaxStoreFileBytes`
/// fails with `too_large_detail`; unreadable bytes fail too. Whether the bytes
/// are text is the caller's question.
Result<std::optional<std::string>> read_store_file(platform::FileSystem& files, const std::filesystem::path& path,
                                                   std::string_view too_large_detail);

/// Replaces the file at `path` with `bytes`: written to "<path>.tmp" (mode
/// 0600), flushed to disk, then renamed over `path`. On failure the old file
/// is untouched and the temporary file is removed.
Status replace_store_file(platform::FileSystem& files, const std::filesystem::path& path, std::string_view bytes);

/// Moves `path` to "<path>.corrupt" (mode 0600), replacing an older one. Best effort.
void set_aside_corrupt(platform::FileSystem& files, const std::filesystem::path& path);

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
