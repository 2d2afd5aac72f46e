/// The file seam of the workspace, user-file and shell commands. Work starts
/// from an opened trusted folder (the workspace root or a user area), never
/// from a path looked up again: writes walk below it without following any
/// link, and reads, listings and working directories are opened from it and
/// then checked for where they really are, so a link made or swapped after the
/// path checks ran cannot steer the work out of its area. Files are replaced
/// whole: written beside the target and renamed over it once on the disk.
/// The app's own files (the key store and its companions) are named by path.
/// `posix/` holds the Linux backend; commands take a `FileSystem&`, so tests can
/// inject failures (a full disk, a failing flush, a dying task) without the
/// real thing; `fake/forwarding_file_system.h` passes the rest through.
///
/// Threading: every call touches the disk; call it on the blocking pool. The
/// key store's commands are serial router commands, so its few small files
/// are used by one command at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/result.h"

namespace orvane::platform {

/// A file's identity on this machine: its device and inode.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  /// How many names the file had when it was looked at (a folder counts one:
  /// it cannot be hard-linked); 0 when unknown. Not part of the identity.
  uint64_t names = 0;
  bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
  auto operator<=>(const FileId& other) const {
    return std::tie(device, inode) <=> std::tie(other.device, other.inode);
  }
};

/// A check of an opened file before anything is changed in it; an error refuses it.
using FileCheck = std::function<Status(const FileId&)>;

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

/// An open file or folder. Calls that take one work from what was opened and
/// never look its path up again. Move-only; closed when dropped.
class Handle {
 public:
  Handle() = default;
  explicit Handle(int native) : native_(native) {}
  ~Handle();
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  /// The OS's descriptor (a file descriptor on POSIX), -1 when empty.
  int native() const { return native_; }
  /// Gives up ownership: the caller closes the descriptor.
  int release() { return std::exchange(native_, -1); }

 private:
  int native_ = -1;
};

/// A new file being written beside the one it will replace. Nothing changes
/// under the target's name until `put_in_place`, so a failure, a kill or a full
/// disk part-way leaves the old file whole.
class PendingFile {
 public:
  /// Dropped unfinished (a failure, a step that died): the new file goes, the target stays.
  virtual ~PendingFile() = default;
  /// Appends all of `bytes`.
  virtual Status write(std::string_view bytes) = 0;
  /// Flushes the new file to the disk, then renames it over the target in one step.
  virtual Status put_in_place() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// What `path` names, links followed.
  virtual PathKind path_kind(const std::filesystem::path& path) = 0;

  /// Opens the trusted folder `path` (a workspace root or a user area), links followed.
  virtual Result<Handle> open_folder(const std::filesystem::path& path) = 0;

  /// Opens `relative` below `anchor` with links followed, for a later check of
  /// where it really is; nothing is read yet, so opening has no side effects.
  virtual Result<Handle> open_beneath(const Handle& anchor, const std::filesystem::path& relative) = 0;

  /// Where an open file or folder really is now, every link resolved.
  virtual Result<std::filesystem::path> real_location(const Handle& opened) = 0;

  /// Creates `relative` below `anchor` and every missing folder on the way, and
  /// answers the last folder. `relative` holds plain names only; none of them
  /// may be a link. Errors carry the OS text.
  virtual Result<Handle> make_dirs_beneath(const Handle& anchor, const std::filesystem::path& relative) = 0;

  /// Starts creating or replacing the file `name` in `folder`: the new content
  /// goes into a new file beside it, which takes the name only when whole (see
  /// `PendingFile`). What is there now may not be a link, and must be a
  /// regular file that may be written; `check` sees it before anything is
  /// made. A replaced file's permission bits carry over.
  virtual Result<std::unique_ptr<PendingFile>> replace_file_in(const Handle& folder, const std::filesystem::path& name,
                                                               const FileCheck& check) = 0;

  /// The identity of an open file or folder.
  virtual Result<FileId> identity(const Handle& opened) = 0;

  /// The identities of what `path` names (links followed) and, for a folder, of
  /// everything below it (links there not followed). What is missing or cannot
  /// be read adds nothing.
  virtual std::vector<FileId> identities_at(const std::filesystem::path& path) = 0;

  /// Copies the opened regular file into the new file `destination` (made with
  /// exactly `mode`, never through a link, never over an existing file), from
  /// the opened file itself, so a name swapped since it was opened is not read.
  virtual Status copy_opened(const Handle& source, const std::filesystem::path& destination, unsigned mode) = 0;

  /// Reads the opened regular file whole when its size is at most `limit`.
  virtual Result<FileRead> read_file(const Handle& file, uint64_t limit) = 0;

  /// The entries of the opened folder, "." and ".." left out.
  /// Fails only when it cannot be listed (not a folder, no access).
  virtual Result<Listing> list_directory(const Handle& folder) = 0;

  // The app's own files, named by path: the app-data folder and the key store,
  // the session file and their companions in it. Each step of an atomic
  // rewrite is its own call, so a test can fail any one of them (a full disk,
  // a failing flush) and see that the old file survives.

  /// Creates `dir` and missing parents; folders made get `mode`.
  virtual Status make_dirs(const std::filesystem::path& dir, unsigned mode) = 0;

  /// Opens what `path` names, links followed, for `read_file`; nothing is read
  /// yet, so a FIFO or device under that name cannot block or react.
  virtual Result<Handle> open_path(const std::filesystem::path& path) = 0;

  /// Creates or empties the file `path` for writing, never through a link at
  /// its last step, with exactly `mode` whatever the umask or an older file's mode.
  virtual Result<Handle> create_file(const std::filesystem::path& path, unsigned mode) = 0;

  /// Writes all of `bytes` to a file from `create_file`.
  virtual Status write(const Handle& file, std::string_view bytes) = 0;

  /// Flushes a file's data to the disk.
  virtual Status sync(const Handle& file) = 0;

  /// Closes `file` now, so that a late write error is seen.
  virtual Status close(Handle file) = 0;

  /// Renames `from` to `to`, replacing `to` in one step.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  /// Flushes a folder's entries (a rename in it) to the disk.
  virtual Status sync_folder(const std::filesystem::path& dir) = 0;

  /// Gives the file `path` exactly `mode`, not following a link at its last step.
  virtual Status set_mode(const std::filesystem::path& path, unsigned mode) = 0;

  /// Deletes the file `path`; one whose metadata cannot be read counts as gone.
  virtual Status remove_file(const std::filesystem::path& path) = 0;

  /// Waits for an exclusive advisory lock on the file `path` (created with
  /// `mode` when missing, never through a link); held until the handle is dropped.
  virtual Result<Handle> lock_file(const std::filesystem::path& path, unsigned mode) = 0;
};

/// The host OS's file system.
FileSystem& system_file_system();

}  // namespace orvane::platform
