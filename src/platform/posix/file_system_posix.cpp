/// The POSIX file system: confined writes walk from the anchor one folder at a
/// time with openat(O_NOFOLLOW), make missing folders with mkdirat, check the
/// file itself with O_NOFOLLOW, and write its replacement beside it in that
/// folder (replacement_file.h), so no link below the anchor is ever followed.
/// Reads, listings and working directories are opened from the anchor as
/// O_PATH descriptors (no side effects, links followed), located through
/// /proc/self/fd for the caller's check, and only then re-opened for reading
/// through that same descriptor, so what was checked is what is read.
/// The app's own files are named by path; each step of their atomic rewrite is
/// one call, so the caller (the key store) orders them and tests can fail any.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <utility>
#include <cerrno>
#include <system_error>

#include "core/app_data.h"
#include "core/os_error.h"
#include "platform/file_system.h"
#include "platform/posix/file_id.h"
#include "platform/posix/folder_entries.h"
#include "platform/posix/replacement_file.h"
#include "platform/posix/unique_fd.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {


Error os_error(int code) { return os_error_bare(code); }

Error link_refused(const fs::path& name) {
  return make_error("'" + name.native() + "' is a link, and file writes never follow links");
}

bool is_dot(const fs::path& part) { return part.native() == "."; }
bool is_dot_dot(const fs::path& part) { return part.native() == ".."; }

// Why `name` in folder `dir` could not be opened without following a link.
Error nofollow_error(int dir, const fs::path& name, int code) {
  struct stat st {};
  if ((code == ELOOP || code == ENOTDIR) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return link_refused(name);
  }
  return os_error(code);
}

// The magic link of an open descriptor: re-opening it reaches the same file.
std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The folder `relative` below the open folder `anchor`, reached without following
// any link; missing folders are made on the way when `create` is set.
Result<UniqueFd> walk_beneath(int anchor, const fs::path& relative, bool create) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd current(::openat(anchor, ".", kFlags));
  if (!current.valid()) return os_error(errno);
  for (const auto& part : relative) {
    if (part.empty() || is_dot(part)) continue;
    if (is_dot_dot(part) || part.has_root_directory()) return make_error("'" + relative.native() + "' leaves its folder");
    if (part.native().find('\0') != std::string::npos) return os_error(EINVAL);
    int next = ::openat(current.get(), part.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
      next = ::openat(current.get(), part.c_str(), kFlags);
    }
    if (next < 0) return nofollow_error(current.get(), part, errno);
    current = UniqueFd(next);
  }
  return current;
}

// Deep enough for any real store folder; deeper trees are not walked further.
constexpr int kIdentityDepth = 32;

// Adds the identity of everything below the open folder `folder`, links not followed.
void add_identities_below(UniqueFd folder, std::vector<FileId>& found, int depth) {
  std::vector<std::string> folders;
  const int dir = folder.get();
  UniqueFd listed(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!listed.valid()) return;
  for_each_entry(std::move(listed), [&](int dirfd, std::string_view name) {
    struct stat st {};
    const std::string text(name);
    if (::fstatat(dirfd, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    found.push_back(file_id_of(st));
    if (S_ISDIR(st.st_mode)) folders.push_back(text);
  });
  if (depth >= kIdentityDepth) return;
  for (const auto& name : folders) {
    UniqueFd below(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below.valid()) add_identities_below(std::move(below), found, depth + 1);
  }
}

// Copies what is left of `from` into `to`, in the kernel where it can.
Status copy_all(int from, int to) {
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return ok_status();
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return os_error(errno);
    break;  // this pair of file systems cannot: copy through a buffer
  }
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return ok_status();
    ORVANE_TRY(write_all(to, std::string_view(buffer.data(), static_cast<size_t>(n))));
  }
}

class PosixPendingFile final : public PendingFile {
 public:
  explicit PosixPendingFile(ReplacementFile file) : file_(std::move(file)) {}
  Status write(std::string_view bytes) override {
    auto written = write_all(file_.fd(), bytes);
    if (!written.ok()) return os_error(written.error().os_code);
    return ok_status();
  }
  Status put_in_place() override { return file_.put_in_place(); }

 private:
  ReplacementFile file_;
};

class PosixFileSystem final : public FileSystem {
 public:
  PathKind path_kind(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unknown;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::NotDirectory;
  }

  Result<Handle> open_folder(const fs::path& path) override {
    if (path.native().find('\0') != std::string::npos) return os_error(EINVAL);
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return Handle(fd);
  }

  Result<Handle> open_beneath(const Handle& anchor, const fs::path& relative) override {
    if (relative.has_root_directory()) return make_error("'" + relative.native() + "' leaves its folder");
    if (relative.native().find('\0') != std::string::npos) return os_error(EINVAL);
    const char* name = relative.empty() ? "." : relative.c_str();
    int fd = ::openat(anchor.native(), name, O_PATH | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return Handle(fd);
  }

  Result<fs::path> real_location(const Handle& opened) override {
    std::array<char, PATH_MAX + 1> buffer;
    ssize_t n = ::readlink(fd_link(opened.native()).c_str(), buffer.data(), buffer.size());
    if (n < 0) return os_error(errno);
    // A location too long to name, or one that is no path (a deleted file), cannot be checked.
    if (static_cast<size_t>(n) >= buffer.size() || buffer[0] != '/') return os_error(ENAMETOOLONG);
    return fs::path(std::string(buffer.data(), static_cast<size_t>(n)));
  }

  Result<Handle> make_dirs_beneath(const Handle& anchor, const fs::path& relative) override {
    auto folder = walk_beneath(anchor.native(), relative, true);
    if (!folder.ok()) return folder.error();
    return Handle(folder->release());
  }

  Result<std::unique_ptr<PendingFile>> replace_file_in(const Handle& folder, const fs::path& name,
                                                       const FileCheck& check) override {
    if (name.empty() || is_dot(name) || is_dot_dot(name)) return os_error(EISDIR);
    if (name.has_parent_path()) return make_error("'" + name.native() + "' leaves its folder");
    if (name.native().find('\0') != std::string::npos) return os_error(EINVAL);
    // What is there now is opened for writing, though only checked: a link, a
    // folder, a file the user may not write or a FIFO or device (not blocking)
    // is refused as a write in place would be, and stays untouched.
    std::optional<unsigned> mode;
    UniqueFd old(::openat(folder.native(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (old.valid()) {
      struct stat st {};
      if (::fstat(old.get(), &st) != 0) return os_error(errno);
      if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
      if (check) ORVANE_TRY(check(file_id_of(st)));
      mode = static_cast<unsigned>(st.st_mode & 0777);
    } else if (errno != ENOENT) {
      return nofollow_error(folder.native(), name, errno);
    }
    auto made = ReplacementFile::create(folder.native(), name.native(), mode);
    if (!made.ok()) return made.error();
    return std::unique_ptr<PendingFile>(std::make_unique<PosixPendingFile>(std::move(made).value()));
  }

  Result<FileId> identity(const Handle& opened) override {
    struct stat st {};
    if (::fstat(opened.native(), &st) != 0) return os_error(errno);
    return file_id_of(st);
  }

  std::vector<FileId> identities_at(const fs::path& path) override {
    std::vector<FileId> found;
    if (path.native().find('\0') != std::string::npos) return found;
    UniqueFd top(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!top.valid() || ::fstat(top.get(), &st) != 0) return found;
    found.push_back(file_id_of(st));
    if (S_ISDIR(st.st_mode)) add_identities_below(std::move(top), found, 0);
    return found;
  }

  Status copy_opened(const Handle& source, const fs::path& destination, unsigned mode) override {
    if (destination.native().find('\0') != std::string::npos) return os_error(EINVAL);
    UniqueFd from(::open(fd_link(source.native()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!from.valid()) return os_error(errno);
    struct stat st {};
    if (::fstat(from.get(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
    UniqueFd to(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!to.valid()) return os_error(errno);
    if (::fchmod(to.get(), mode) != 0) return os_error(errno);
    ORVANE_TRY(copy_all(from.get(), to.get()));
    if (::close(to.release()) != 0) return os_error(errno);
    return ok_status();
  }

  Result<FileRead> read_file(const Handle& opened, uint64_t limit) override {
    struct stat st {};
    if (::fstat(opened.native(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
    UniqueFd file(::open(fd_link(opened.native()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return os_error(errno);
    if (::fstat(file.get(), &st) != 0) return os_error(errno);
    FileRead read{static_cast<uint64_t>(st.st_size), std::nullopt};
    if (read.size > limit) return read;

    std::string bytes(static_cast<size_t>(read.size), '\0');
    size_t have = 0;
    while (have < bytes.size()) {
      ssize_t n = ::read(file.get(), bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error(errno);
      if (n == 0) break;  // shrank since it was measured
      have += static_cast<size_t>(n);
    }
    bytes.resize(have);
    // A file that grew since it was measured is read on, never past the limit.
    std::array<char, 65536> more;
    for (;;) {
      ssize_t n = ::read(file.get(), more.data(), more.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error(errno);
      if (n == 0) break;
      if (bytes.size() + static_cast<size_t>(n) > limit) return make_error("the file grew past the limit while it was read");
      bytes.append(more.data(), static_cast<size_t>(n));
    }
    read.bytes = std::move(bytes);
    return read;
  }

  Result<Listing> list_directory(const Handle& opened) override {
    UniqueFd folder(::open(fd_link(opened.native()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return os_error(errno);
    Listing listing;
    auto read = for_each_entry(std::move(folder), [&](int dirfd, std::string_view name) {
      ListedEntry listed{std::string(name), false, false, 0};
      struct stat st {};
      if (::fstatat(dirfd, listed.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        listed.metadata_ok = true;
        listed.is_directory = S_ISDIR(st.st_mode);
        listed.size_bytes = static_cast<uint64_t>(st.st_size);
      }
      listing.entries.push_back(std::move(listed));
    });
    if (read.open_errno != 0) return os_error(read.open_errno);
    listing.entry_error = std::move(read.entry_error);
    return listing;
  }

  Status make_dirs(const fs::path& dir, unsigned mode) override { return create_dirs(dir, mode); }

  Result<Handle> open_path(const fs::path& path) override {
    if (path.native().find('\0') != std::string::npos) return os_error(EINVAL);
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return Handle(fd);
  }

  Result<Handle> create_file(const fs::path& path, unsigned mode) override {
    if (path.native().find('\0') != std::string::npos) return os_error(EINVAL);
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!file.valid()) return os_error(errno);
    // The creation mode is filtered by the umask, and an older file keeps its
    // own mode: set it outright before the file holds anything.
    if (::fchmod(file.get(), mode) != 0) return os_error(errno);
    return Handle(file.release());
  }

  Status write(const Handle& file, std::string_view bytes) override { return write_all(file.native(), bytes); }

  Status sync(const Handle& file) override {
    if (::fsync(file.native()) != 0) return os_error(errno);
    return ok_status();
  }

  Status close(Handle file) override {
    // The descriptor is gone whatever close answers; only the answer matters.
    UniqueFd owned(file.release());
    if (owned.close_now() != 0) return os_error(errno);
    return ok_status();
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
    return ok_status();
  }

  Status sync_folder(const fs::path& dir) override {
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return os_error(errno);
    if (::fsync(folder.get()) != 0) return os_error(errno);
    return ok_status();
  }

  Status set_mode(const fs::path& path, unsigned mode) override {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid()) return os_error(errno);
    if (::fchmod(file.get(), mode) != 0) return os_error(errno);
    return ok_status();
  }

  Status remove_file(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ok_status();
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return ok_status();
  }

  Result<Handle> lock_file(const fs::path& path, unsigned mode) override {
    // Opened for writing because flock over NFS needs that.
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!file.valid()) return os_error(errno);
    if (::fchmod(file.get(), mode) != 0) return os_error(errno);
    while (::flock(file.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return os_error(errno);
    }
    return Handle(file.release());
  }
};

}  // namespace

Handle::~Handle() {
  if (native_ >= 0) ::close(native_);
}

Handle::Handle(Handle&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(native_);
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

FileSystem& system_file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace orvane::platform
