#include "credentials/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/unicode.h"
#include "platform/posix/unique_fd.h"

namespace orvane::credentials {
namespace fs = std::filesystem;

namespace {
fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

// Makes the rename itself durable; a failure here leaves a correct file, so it is not reported.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}
}  // namespace

Result<std::optional<std::string>> read_store_file(const fs::path& path, std::string_view too_large_detail) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  // Non-blocking so a FIFO planted under the store's name cannot hang the window thread.
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return os_error(errno);
  if (::fstat(file.get(), &st) != 0) return os_error(errno);
  if (st.st_size > static_cast<off_t>(kMaxStoreFileBytes)) return make_error(std::string(too_large_detail));

  // Read one byte past the cap so a file that grew after fstat is still refused.
  std::string text;
  char buffer[65536];
  while (text.size() <= kMaxStoreFileBytes) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.size() > kMaxStoreFileBytes) return make_error(std::string(too_large_detail));
  if (!is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

Status replace_store_file(const fs::path& path, std::string_view bytes) {
  fs::path temporary = with_suffix(path, ".tmp");
  platform::UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kStoreFileMode));
  if (file.get() < 0) return os_error(errno);
  // The creation mode is filtered by the umask, and an older temporary file keeps
  // its own mode: set it outright before the file holds anything.
  if (::fchmod(file.get(), kStoreFileMode) != 0) return os_error(errno);
  ORVANE_TRY(platform::write_all(file.get(), bytes));
  if (::fsync(file.get()) != 0) return os_error(errno);
  if (file.close_now() != 0) return os_error(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return os_error(errno);
  sync_folder(path.parent_path());
  return ok_status();
}

void set_aside_corrupt(const fs::path& path) {
  // Narrow the mode first, so the copy is never readable by others under its new name.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    (void)::fchmod(fd, kStoreFileMode);
    ::close(fd);
  }
  fs::path aside = with_suffix(path, ".corrupt");
  (void)::rename(path.c_str(), aside.c_str());
}

Status remove_store_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ok_status();
  if (::unlink(path.c_str()) != 0) return os_error(errno);
  return ok_status();
}

Result<StoreLock> StoreLock::acquire(const fs::path& store_path) {
  fs::path lock_path = with_suffix(store_path, ".lock");
  platform::UniqueFd file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kStoreFileMode));
  if (file.get() < 0) return os_error(errno);
  if (::fchmod(file.get(), kStoreFileMode) != 0) return os_error(errno);
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return StoreLock(file.release());
}

StoreLock::StoreLock(StoreLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

StoreLock::~StoreLock() {
  // Closing the only descriptor of the open file releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvane::credentials
