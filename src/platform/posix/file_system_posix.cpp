/// The POSIX file system: confined writes walk from the anchor one folder at a
/// time with openat(O_NOFOLLOW), make missing folders with mkdirat, and open the
/// file itself with O_NOFOLLOW, so no link below the anchor is ever followed.
/// Reads and listings measure what they opened (fstat, fstatat) rather than a
/// path looked up again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/os_error.h"
#include "platform/file_system.h"
#include "platform/posix/unique_fd.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {


Error os_error(int code) { return make_error(os_error_message(code)); }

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

Result<UniqueFd> open_folder(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  return fd;
}

// The folder `anchor`/`relative`, reached without following any link below the
// anchor; missing folders are made on the way when `create` is set.
Result<UniqueFd> open_beneath(const fs::path& anchor, const fs::path& relative, bool create) {
  auto dir = open_folder(anchor);
  if (!dir.ok()) return dir.error();
  UniqueFd current = std::move(dir).value();
  for (const auto& part : relative) {
    if (part.empty() || is_dot(part)) continue;
    if (is_dot_dot(part) || part.has_root_directory()) return make_error("'" + relative.native() + "' leaves its folder");
    if (part.native().find('\0') != std::string::npos) return os_error(EINVAL);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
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

class PosixFileSystem final : public FileSystem {
 public:
  PathKind path_kind(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unknown;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::NotDirectory;
  }

  Status make_dirs_beneath(const fs::path& anchor, const fs::path& relative) override {
    auto folder = open_beneath(anchor, relative, true);
    if (!folder.ok()) return folder.error();
    return ok_status();
  }

  Status write_file_beneath(const fs::path& anchor, const fs::path& relative, std::string_view bytes) override {
    fs::path name = relative.filename();
    if (name.empty() || is_dot(name) || is_dot_dot(name)) return os_error(EISDIR);
    if (name.native().find('\0') != std::string::npos) return os_error(EINVAL);
    auto folder = open_beneath(anchor, relative.parent_path(), false);
    if (!folder.ok()) return folder.error();
    // No O_TRUNC yet: a FIFO or device under that name must be refused untouched.
    UniqueFd file(::openat(folder->get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!file.valid()) return nofollow_error(folder->get(), name, errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
    if (::ftruncate(file.get(), 0) != 0) return os_error(errno);
    ORVANE_TRY(write_all(file.get(), bytes));
    if (::close(file.release()) != 0) return os_error(errno);
    return ok_status();
  }

  Result<FileRead> read_file(const fs::path& path, uint64_t limit) override {
    // O_NONBLOCK: opening a FIFO must not hang the task waiting for a writer.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return os_error(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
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

  Result<Listing> list_directory(const fs::path& path) override {
    auto folder = open_folder(path);
    if (!folder.ok()) return folder.error();
    DIR* dir = ::fdopendir(folder->get());
    if (dir == nullptr) return os_error(errno);
    folder->release();  // the DIR owns it now
    Listing listing;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) listing.entry_error = os_error_message(errno);
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ListedEntry listed{std::string(name), false, false, 0};
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        listed.metadata_ok = true;
        listed.is_directory = S_ISDIR(st.st_mode);
        listed.size_bytes = static_cast<uint64_t>(st.st_size);
      }
      listing.entries.push_back(std::move(listed));
    }
    ::closedir(dir);
    return listing;
  }
};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace orvane::platform
