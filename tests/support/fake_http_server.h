// A loopback HTTP/1.1 server for client tests: each request is answered from a
// handler with the raw bytes of a response, written in two pieces (head, then
// body) so the client has to reassemble them, or held open without a word
// (a stalled server) until the server is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::testing {

class FakeHttpServer {
 public:
  struct Answer {
    std::string head;  // status line and headers, through the blank line
    std::string body;
    bool stall_before_head = false;  // accept, read the request, then say nothing
    bool stall_after_head = false;   // send the head, then nothing
  };
  /// Receives the request's target (such as "/releases/latest") and its raw head.
  using Handler = std::function<Answer(const std::string& target, const std::string& head)>;

  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return port_; }
  /// "http://127.0.0.1:PORT" followed by `target`.
  std::string url(std::string_view target) const;
  /// The raw heads of the requests received so far.
  std::vector<std::string> requests() const;

  /// A complete answer with Content-Length; the reason phrase is the server's own.
  static Answer reply(int status, std::string_view reason, std::string body,
                      std::string_view content_type = "application/json; charset=utf-8");

  /// A loopback port that nothing listens on (bound, then released).
  static uint16_t closed_port();

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // written once at destruction: stalled connections end
  uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> requests_;
};

}  // namespace orvane::testing
