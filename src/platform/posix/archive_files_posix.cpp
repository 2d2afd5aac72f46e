/// The POSIX export files. A tree keeps its root open and reaches every folder
/// and file from there one name at a time with O_NOFOLLOW, using the places the
/// listing gave (link-free names below the root), so a link swapped in after the
/// listing is refused rather than followed. A link found while listing is
/// resolved once; it counts only when its target lies inside the root. The
/// archive is a replacement file (replacement_file.h) in its destination's folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/os_error.h"
#include "platform/archive_files.h"
#include "platform/posix/file_id.h"
#include "platform/posix/folder_entries.h"
#include "platform/posix/replacement_file.h"
#include "platform/posix/unique_fd.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

Error os_failure(int code) { return make_error(os_error_message(code)); }

bool is_plain_name(const fs::path& part) {
  const auto& text = part.native();
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
         text.find('\0') == std::string::npos;
}

// `last` opened from folder `dir` with `flags`, every folder on the way opened
// without following a link. `place` holds plain names only.
Result<UniqueFd> open_below(int dir, const fs::path& place, int flags) {
  UniqueFd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return os_failure(errno);
  std::vector<fs::path> parts;
  for (const auto& part : place) {
    if (part.empty() || part.native() == ".") continue;
    if (!is_plain_name(part)) return make_error("'" + place.native() + "' leaves its folder");
    parts.push_back(part);
  }
  if (parts.empty()) {
    if ((flags & O_DIRECTORY) == 0) return os_failure(EISDIR);
    return current;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int how = (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(::openat(current.get(), parts[i].c_str(), how));
    if (!next.valid()) return os_failure(errno);
    current = std::move(next);
  }
  return current;
}

// `path` below `root` as plain names, or nothing when it is not inside (both canonical).
std::optional<fs::path> place_below(const fs::path& path, const fs::path& root) {
  auto it = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;
    while (it != path.end() && it->empty()) ++it;
    if (it == path.end() || *it != part) return std::nullopt;
    ++it;
  }
  fs::path place;
  for (; it != path.end(); ++it) {
    if (!it->empty()) place /= *it;
  }
  return place;
}

class PosixByteSource final : public ByteSource {
 public:
  PosixByteSource(UniqueFd fd, FileId id) : fd_(std::move(fd)), id_(id) {}
  FileId id() const override { return id_; }
  Result<size_t> read(char* buffer, size_t capacity) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), buffer, capacity);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return os_failure(errno);
    }
  }

 private:
  UniqueFd fd_;
  FileId id_;
};

class PosixFolderTree final : public FolderTree {
 public:
  PosixFolderTree(UniqueFd root, fs::path canonical, FileId id)
      : root_(std::move(root)), canonical_(std::move(canonical)), id_(id) {}

  FileId root_id() const override { return id_; }

  Result<TreeListing> list(const fs::path& place) override {
    auto folder = open_below(root_.get(), place, O_RDONLY | O_DIRECTORY);
    if (!folder.ok()) return folder.error();
    TreeListing listing;
    auto read = for_each_entry(std::move(folder).value(), [&](int dirfd, std::string_view name) {
      listing.entries.push_back(describe(dirfd, place, std::string(name)));
    });
    if (read.open_errno != 0) return os_failure(read.open_errno);
    listing.entry_error = std::move(read.entry_error);
    return listing;
  }

  Result<std::unique_ptr<ByteSource>> open_file(const fs::path& place) override {
    // O_NONBLOCK: a FIFO swapped in under the name must not hang the walk.
    auto file = open_below(root_.get(), place, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file.ok()) return file.error();
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return os_failure(errno);
    if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
    return std::unique_ptr<ByteSource>(std::make_unique<PosixByteSource>(std::move(file).value(), file_id_of(st)));
  }

 private:
  TreeEntry describe(int dir, const fs::path& place, std::string name) {
    TreeEntry entry{std::move(name), TreeEntryKind::Unreadable, {}, {}, 0, {}};
    struct stat st {};
    if (::fstatat(dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.why = os_error_message(errno);
      return entry;
    }
    fs::path where = place / entry.name;
    if (S_ISLNK(st.st_mode)) {
      // Resolved through the path once; the opens that follow walk the
      // link-free answer, so a later swap cannot steer them outside.
      char resolved[PATH_MAX];
      if (::realpath((canonical_ / where).c_str(), resolved) == nullptr) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR || code == ELOOP) entry.kind = TreeEntryKind::LinkDangling;
        entry.why = os_error_message(code);
        return entry;
      }
      auto inside = place_below(resolved, canonical_);
      if (!inside) {
        entry.kind = TreeEntryKind::LinkOutside;
        return entry;
      }
      where = *inside;
      auto target = open_below(root_.get(), where, where.empty() ? O_RDONLY | O_DIRECTORY : O_PATH);
      if (!target.ok() || ::fstat(target->get(), &st) != 0) {
        entry.why = target.ok() ? os_error_message(errno) : target.error().message;
        return entry;
      }
    }
    entry.place = where;
    entry.id = file_id_of(st);
    if (S_ISDIR(st.st_mode)) {
      entry.kind = TreeEntryKind::Folder;
    } else if (S_ISREG(st.st_mode)) {
      entry.kind = TreeEntryKind::File;
      entry.size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      entry.kind = TreeEntryKind::Special;
    } else {
      entry.why = "not a regular file";
    }
    return entry;
  }

  UniqueFd root_;
  fs::path canonical_;
  FileId id_;
};

class PosixArchiveOutput final : public ArchiveOutput {
 public:
  PosixArchiveOutput(ReplacementFile file, std::vector<FileId> ids) : file_(std::move(file)), ids_(std::move(ids)) {}

  std::vector<FileId> ids() const override { return ids_; }

  Status write_at(uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::pwrite(file_.fd(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_failure(errno);
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
    }
    return ok_status();
  }

  Status put_in_place() override {
    auto placed = file_.put_in_place();
    if (!placed.ok()) return make_error(placed.error().message);
    return ok_status();
  }

  void discard() override { file_.discard(); }

 private:
  ReplacementFile file_;
  std::vector<FileId> ids_;  // the new archive's, then the replaced file's
};

class PosixArchiveFiles final : public ArchiveFiles {
 public:
  Result<std::unique_ptr<FolderTree>> open_tree(const fs::path& root) override {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return os_failure(errno);
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr) return os_failure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    return std::unique_ptr<FolderTree>(std::make_unique<PosixFolderTree>(std::move(fd), fs::path(resolved), file_id_of(st)));
  }

  Result<std::unique_ptr<ArchiveOutput>> create_beneath(const Handle& anchor, const fs::path& relative,
                                                        const FileCheck& check) override {
    const fs::path name = relative.filename();
    if (!is_plain_name(name)) return os_failure(EISDIR);
    auto folder = open_below(anchor.native(), relative.parent_path(), O_RDONLY | O_DIRECTORY);
    if (!folder.ok()) return folder.error();
    // What is there now is opened for writing, though only checked: a link, a
    // folder, a read-only file or a FIFO or device is refused and stays untouched.
    std::optional<FileId> replaced;
    std::optional<unsigned> mode;
    UniqueFd old(::openat(folder->get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (old.valid()) {
      if (::fstat(old.get(), &st) != 0) return os_failure(errno);
      if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
      if (check) ORVANE_TRY(check(file_id_of(st)));
      replaced = file_id_of(st);
      mode = static_cast<unsigned>(st.st_mode & 0777);
    } else if (errno != ENOENT) {
      return os_failure(errno);
    }
    auto made = ReplacementFile::create(folder->get(), name.native(), mode);
    if (!made.ok()) return made.error();
    if (::fstat(made->fd(), &st) != 0) return os_failure(errno);
    std::vector<FileId> ids{file_id_of(st)};
    if (replaced) ids.push_back(*replaced);
    return std::unique_ptr<ArchiveOutput>(std::make_unique<PosixArchiveOutput>(std::move(made).value(), std::move(ids)));
  }
};

}  // namespace

ArchiveFiles& system_archive_files() {
  static PosixArchiveFiles files;
  return files;
}

}  // namespace orvane::platform
