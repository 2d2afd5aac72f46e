/*
 * Runs a loopback server on a port the kernel picks. The constructor binds it and starts an
 * acceptor thread, which starts one thread per connection to read the request head, record it, ask
 * the handler for an answer and write the head and then the body. A pipe serves as the stop
 * signal: every wait polls its read end beside the socket, so the single byte the destructor
 * writes ends the acceptor and any reading or stalled connection, after which all threads are
 * joined. requests_ and connections_ are shared across threads under mutex_.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace orvane::testing {
namespace {

// send may take only part of the data, so it loops; MSG_NOSIGNAL makes a write to a closed peer
// return an error, which ends the loop, instead of raising SIGPIPE.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Waits until `fd` is readable or the server is stopping; false when stopping.
bool wait_readable(int fd, int wake_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) return false;
    // The wake byte is never read, so once written the pipe stays readable and every later wait
    // returns false at once, even when fd is ready too.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel for a free one, which getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the fake server could not listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  (void)::write(wake_[1], "x", 1);
  // The acceptor is joined before the swap so it cannot add a thread afterwards; the joins run
  // outside the lock because serving threads take mutex_ to record requests.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string FakeHttpServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<std::string> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

FakeHttpServer::Answer FakeHttpServer::reply(int status, std::string_view reason, std::string body,
                                             std::string_view content_type) {
  Answer answer;
  answer.head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
                "Content-Type: " + std::string(content_type) + "\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer.body = std::move(body);
  return answer;
}

uint16_t FakeHttpServer::closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    if (!wait_readable(listen_fd_, wake_[0])) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void FakeHttpServer::serve(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!wait_readable(fd, wake_[0])) return;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  head.resize(head.find("\r\n\r\n") + 4);
  // The target is the text between the first two spaces: "GET /releases/latest HTTP/1.1" gives
  // "/releases/latest".
  const size_t start = head.find(' ') + 1;
  const std::string target = head.substr(start, head.find(' ', start) - start);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
  }
  Answer answer = handler_(target, head);
  if (answer.stall_before_head) {
    // Blocks with the connection open until destruction; the thread's lambda closes the socket
    // afterwards.
    wait_readable(wake_[0], wake_[0]);
    return;
  }
  write_all(fd, answer.head);
  if (answer.stall_after_head) {
    wait_readable(wake_[0], wake_[0]);
    return;
  }
  // The pause makes the head and body tend to reach the client in separate reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  write_all(fd, answer.body);
}

}  // namespace orvane::testing
