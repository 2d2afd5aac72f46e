// A TCP listener on 127.0.0.1 that answers every connection with fixed bytes
// (or stays silent), recording what each client sent. Stands in for a
// browser's DevTools endpoint or for a foreign program holding the port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class StubListener {
 public:
  /// Listens on `port` (0: any free one). `answer` nothing-set with `silent` keeps clients waiting.
  explicit StubListener(std::string answer, uint16_t port = 0, bool silent = false)
      : answer_(std::move(answer)), silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 16) == 0;
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StubListener() {
    stop_ = true;
    thread_.join();
    for (int client : held_) ::close(client);
    ::close(fd_);
  }
  StubListener(const StubListener&) = delete;
  StubListener& operator=(const StubListener&) = delete;

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  /// A free loopback port (bound, then released).
  static uint16_t free_port() {
    StubListener probe("");
    return probe.port();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) break;
        ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (silent_) {
        held_.push_back(client);
        continue;
      }
      ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string answer_;
  bool silent_;
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};

/// A DevTools-like version answer; with `socket_path`, its browser socket address
/// on `port` as Chrome gives it ("/devtools/browser/<id>").
inline std::string devtools_version_answer(const std::string& browser = "Chrome/120.0.6099.224",
                                           const std::string& socket_path = "", uint16_t port = 9222) {
  std::string body = R"({"Browser":")" + browser + R"(","Protocol-Version":"1.3")";
  if (!socket_path.empty()) {
    body += R"(,"webSocketDebuggerUrl":"ws://127.0.0.1:)" + std::to_string(port) + socket_path + "\"";
  }
  body += "}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace orvane::testing
