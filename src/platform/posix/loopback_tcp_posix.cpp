/// The POSIX backend of the loopback TCP probes: a non-blocking connect waited
/// for with poll, then blocking I/O under SO_SNDTIMEO/SO_RCVTIMEO.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>
#include <optional>
#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/loopback_tcp.h"
#include "platform/posix/unique_fd.h"

namespace orvane::platform {
namespace {

// Converts the I/O limit for SO_SNDTIMEO and SO_RCVTIMEO; 2500 ms becomes 2 s and 500000 µs.
timeval to_timeval(std::chrono::milliseconds limit) {
  // At least 1 ms, because a zero timeval means these socket timeouts never expire.
  const auto ms = std::max<int64_t>(1, limit.count());
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

Result<UniqueFd> connect_loopback(uint16_t port, std::chrono::milliseconds limit) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return make_error(os_error_message(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // EINPROGRESS only means the connection is still pending; any other error fails at once.
    if (errno != EINPROGRESS) return make_error(os_error_message(errno));
    pollfd waiting{fd.get(), POLLOUT, 0};
    // Clamped to poll's int range; a negative limit becomes 0, so poll returns at once.
    const auto ms = static_cast<int>(std::clamp<int64_t>(limit.count(), 0, INT_MAX));
    int ready;
    do {
      ready = ::poll(&waiting, 1, ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return make_error(os_error_message(errno));
    if (ready == 0) return make_error(os_error_message(ETIMEDOUT));
    int failure = 0;
    socklen_t length = sizeof(failure);
    // A writable socket does not prove success: SO_ERROR holds the connect's own result, such as a
    // refusal when nothing listens.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return make_error(os_error_message(errno));
    if (failure != 0) return make_error(os_error_message(failure));
  }
  return fd;
}

}  // namespace

// True only when a connection completes within the limit; the socket closes when the result is
// dropped.
bool loopback_port_open(uint16_t port, std::chrono::milliseconds connect_limit) {
  return connect_loopback(port, connect_limit).ok();
}

// Sends the whole request, then reads until the peer closes, `complete` accepts the answer or the
// size passes `max_bytes`.
Result<std::string> loopback_exchange(uint16_t port, std::string_view request, const LoopbackLimits& limits,
                                      const std::function<bool(std::string_view)>& complete) {
  auto connected = connect_loopback(port, limits.connect);
  if (!connected.ok()) return connected.error();
  UniqueFd fd = std::move(*connected);
  // Back to blocking mode, so send and recv wait, bounded by the timeouts set below.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  const timeval io = to_timeval(limits.io);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &io, sizeof(io));
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &io, sizeof(io));

  while (!request.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE; a partial send
    // loops on the rest.
    ssize_t sent = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // On a blocking socket EAGAIN means SO_SNDTIMEO ran out, so it is reported as a timeout.
      return make_error(os_error_message(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno));
    }
    request.remove_prefix(static_cast<size_t>(sent));
  }

  std::string answer;
  // At least one byte, since a zero-length recv returns 0 and would read as the end of the stream.
  std::vector<char> buffer(std::max<size_t>(1, limits.read_chunk));
  // Checked before each read, so the answer can pass `max_bytes` by up to one chunk: with 100 and
  // 64-byte reads it stops at 128.
  while (answer.size() <= limits.max_bytes) {
    ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_message(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno));
    }
    if (got == 0) break;
    answer.append(buffer.data(), static_cast<size_t>(got));
    // Sees the whole answer so far after every chunk; an empty function is never called.
    if (complete && complete(answer)) break;
  }
  return answer;
}

namespace {

// The inode of the socket listening on 127.0.0.1:`port`, from the kernel's table.
std::optional<std::string> listener_inode(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[32];
  // The local address column in the kernel's hex form; port 8080 ends in ":1F90".
  std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local == wanted && state == "0A") return inode;  // 0A: listening
  }
  return std::nullopt;
}

}  // namespace

// False for pid 0, for no listener, or when the process's fd folder cannot be opened.
bool process_holds_listener(uint32_t pid, uint16_t port) {
  auto inode = listener_inode(port);
  if (!inode || pid == 0) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return false;
  const std::string socket = "socket:[" + *inode + "]";
  bool held = false;
  char target[64];
  while (const dirent* entry = ::readdir(fds)) {
    const std::string link = folder + "/" + entry->d_name;
    // readlink adds no NUL, so only `n` bytes are compared; "." and ".." fail here and are passed
    // over.
    ssize_t n = ::readlink(link.c_str(), target, sizeof(target));
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == socket) {
      held = true;
      break;
    }
  }
  ::closedir(fds);
  return held;
}

}  // namespace orvane::platform
