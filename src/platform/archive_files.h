/// The file seam of the workspace export: a folder tree read without ever
/// leaving it, and the archive written beside its destination and put in place
/// only when finished, so a failed or killed export leaves an older archive whole.
/// A tree follows a link only when it leads to a place inside the tree, and it
/// names every folder and file by its device and inode so the walk can end link
/// cycles and leave out the archive it is writing. Files are read in chunks.
/// `posix/` holds the Linux backend; tests wrap it to inject failures.
///
/// Threading: every call touches the disk; call it on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file_system.h"

namespace orvane::platform {

/// What one entry of a tree listing is, links followed when they stay inside.
enum class TreeEntryKind {
  File,          // a regular file (or a link to one inside the tree)
  Folder,        // a folder (or a link to one inside the tree)
  LinkOutside,   // a link whose target lies outside the tree
  LinkDangling,  // a link that leads nowhere: its target is missing, or links loop
  Special,       // a FIFO, a socket or a device (or a link to one inside the tree): no content to pack
  Unreadable,    // cannot be looked at: no access, or a link that cannot be resolved
};

struct TreeEntry {
  std::string name;  // the OS's bytes, not necessarily UTF-8
  TreeEntryKind kind = TreeEntryKind::Unreadable;
  std::filesystem::path place;  // File/Folder: where it really is, as plain names below the tree's root
  FileId id;                    // File/Folder: the target's identity
  uint64_t size = 0;            // File: its size
  std::string why;              // Unreadable: the OS text
};

/// A folder's entries in the OS's order; `entry_error` when reading stopped part-way.
struct TreeListing {
  std::vector<TreeEntry> entries;
  std::optional<std::string> entry_error;
};

/// A file open for reading from its start.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// The identity of the file as it was opened.
  virtual FileId id() const = 0;
  /// Up to `capacity` bytes into `buffer`; 0 at the end.
  virtual Result<size_t> read(char* buffer, size_t capacity) = 0;
};

/// One folder tree, opened once at its root.
class FolderTree {
 public:
  virtual ~FolderTree() = default;
  /// The root folder's identity.
  virtual FileId root_id() const = 0;
  /// The entries of the folder `place` (plain names below the root; empty for the root).
  virtual Result<TreeListing> list(const std::filesystem::path& place) = 0;
  /// Opens the regular file `place`; no link on the way is followed.
  virtual Result<std::unique_ptr<ByteSource>> open_file(const std::filesystem::path& place) = 0;
};

/// The archive being written: a new file beside the destination, written at
/// offsets, that takes the destination's name only once it is finished.
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  /// The new archive's identity, and the replaced file's when there is one:
  /// neither belongs in the archive.
  virtual std::vector<FileId> ids() const = 0;
  virtual Status write_at(uint64_t offset, std::string_view bytes) = 0;
  /// Flushes the archive to the disk, then renames it over the destination in
  /// one step; a late write error is reported and the destination stays as it was.
  virtual Status put_in_place() = 0;
  /// Drops an unfinished archive; the destination keeps what it held. Errors are ignored.
  virtual void discard() = 0;
};

class ArchiveFiles {
 public:
  virtual ~ArchiveFiles() = default;
  /// Opens the tree whose root is the folder `root` (a link there is followed).
  virtual Result<std::unique_ptr<FolderTree>> open_tree(const std::filesystem::path& root) = 0;
  /// Starts the archive that will replace (or create) the regular file
  /// `relative` below the opened folder `anchor`. The folders on the way must
  /// exist and, like the file, may not be links; `check` sees the file there
  /// now before anything is made.
  virtual Result<std::unique_ptr<ArchiveOutput>> create_beneath(const Handle& anchor,
                                                                const std::filesystem::path& relative,
                                                                const FileCheck& check) = 0;
};

/// The host OS's files.
ArchiveFiles& system_archive_files();

}  // namespace orvane::platform
