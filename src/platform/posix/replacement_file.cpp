#include "platform/posix/replacement_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace orvane::platform {

namespace {

Error os_failure(int code) { return os_error_bare(code); }

// Tries before giving up on finding a free temporary name.
constexpr int kNameTries = 16;

// A hidden name no other writer picks: random where the kernel gives randomness.
std::string temporary_name() {
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(::getpid()) << 40) ^ counter.fetch_add(1);
  }
  char text[40];
  std::snprintf(text, sizeof text, ".orvane-%016llx.tmp", static_cast<unsigned long long>(bits));
  return text;
}

// The magic link of an open descriptor: linking it gives an unnamed file a name.
std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

Result<ReplacementFile> ReplacementFile::create(int dir, std::string name, std::optional<unsigned> mode) {
  UniqueFd folder(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) return os_failure(errno);
  UniqueFd file(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  std::string temporary;
  if (!file.valid()) {
    const int code = errno;
    // File systems without unnamed files (some network and FUSE ones) answer
    // one of these; the file gets a hidden name there instead.
    if (code != EOPNOTSUPP && code != EISDIR && code != EINVAL) return os_failure(code);
    for (int attempt = 0; attempt < kNameTries && !file.valid(); ++attempt) {
      temporary = temporary_name();
      file = UniqueFd(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (!file.valid() && errno != EEXIST) return os_failure(errno);
    }
    if (!file.valid()) return os_failure(EEXIST);
  }
  ReplacementFile made(std::move(folder), std::move(file), std::move(name), std::move(temporary));
  if (mode && ::fchmod(made.fd(), *mode) != 0) return os_failure(errno);
  return made;
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    discard();
    dir_ = std::move(other.dir_);
    file_ = std::move(other.file_);
    name_ = std::move(other.name_);
    temporary_ = std::exchange(other.temporary_, std::string());
  }
  return *this;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  file_.reset();
  if (!temporary_.empty() && dir_.valid()) ::unlinkat(dir_.get(), temporary_.c_str(), 0);
  temporary_.clear();
}

Status ReplacementFile::put_in_place() {
  if (!file_.valid()) return os_failure(EBADF);
  auto fail = [this](int code) -> Status {
    discard();
    return os_failure(code);
  };
  if (::fsync(file_.get()) != 0) return fail(errno);
  // An unnamed file gets a temporary name first: a name cannot be linked over another.
  for (int attempt = 0; attempt < kNameTries && temporary_.empty(); ++attempt) {
    std::string candidate = temporary_name();
    if (::linkat(AT_FDCWD, fd_link(file_.get()).c_str(), dir_.get(), candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = std::move(candidate);
    } else if (errno != EEXIST) {
      return fail(errno);
    }
  }
  if (temporary_.empty()) return fail(EEXIST);
  if (::renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) != 0) return fail(errno);
  temporary_.clear();
  // Flushed above, so closing has nothing left to report.
  file_.reset();
  // Makes the rename itself durable; the file is already whole under its name either way.
  static_cast<void>(::fsync(dir_.get()));
  return ok_status();
}

}  // namespace orvane::platform
