/// The file seam of the workspace and user-file commands. Writes are confined:
/// they name a trusted anchor folder (the workspace root or a user area) and a
/// path below it, and no link below the anchor is ever followed, so a link made
/// after the path checks ran still cannot steer a write out of its area.
/// `posix/` holds the Linux backend; commands take a `FileSystem&`, so tests can
/// inject failures (a full disk, a dying task) without the real thing.
///
/// Threading: every call touches the disk; call it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvane::platform {

/// What a path names, links followed.
enum class PathKind { Missing, Directory, NotDirectory, Unknown };

/// A file read whole unless its size was above the limit.
struct FileRead {
  uint64_t size = 0;                  // from the metadata, before reading
  std::optional<std::string> bytes;   // nothing when `size` was above the limit
};

/// One folder entry with its own metadata (links not followed).
struct ListedEntry {
  std::string name;  // the OS's bytes, not necessarily UTF-8
  bool metadata_ok = false;
  bool is_directory = false;  // a real folder, never a link to one
  uint64_t size_bytes = 0;
};

/// A folder's entries in the OS's order; `entry_error` when reading stopped part-way.
struct Listing {
  std::vector<ListedEntry> entries;
  std::optional<std::string> entry_error;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// What `path` names, links followed.
  virtual PathKind path_kind(const std::filesystem::path& path) = 0;

  /// Creates `anchor`/`relative` and every missing folder on the way. `relative`
  /// holds plain names only; none of them may be a link. Errors carry the OS text.
  virtual Status make_dirs_beneath(const std::filesystem::path& anchor, const std::filesystem::path& relative) = 0;

  /// Creates or replaces the file `anchor`/`relative` with `bytes`, in place (no
  /// temporary file). The folders on the way must exist; neither they nor the
  /// file may be a link, and the file must be a regular file if it exists.
  virtual Status write_file_beneath(const std::filesystem::path& anchor, const std::filesystem::path& relative,
                                    std::string_view bytes) = 0;

  /// Reads the regular file `path` (links followed) whole when its size is at most `limit`.
  virtual Result<FileRead> read_file(const std::filesystem::path& path, uint64_t limit) = 0;

  /// The entries of folder `path` (links followed to the folder), "." and ".." left out.
  /// Fails only when the folder cannot be opened.
  virtual Result<Listing> list_directory(const std::filesystem::path& path) = 0;
};

/// The host OS's file system.
FileSystem& system_file_system();

}  // namespace orvane::platform
