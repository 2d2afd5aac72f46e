#include "browser/devtools_probe.h"

#include <thread>

#include "core/unicode.h"  // ascii_lower
#include "platform/clock.h"
#include "platform/loopback_tcp.h"
#include "router/router.h"

namespace orvane::browser {
namespace {

// HTTP/1.1, not 1.0: current Chromium closes the connection on a 1.0 request
// without answering, so a 1.0 probe would never see a running browser.
constexpr std::string_view kVersionRequest =
    "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// The whole answer is in once the head is and the body has its announced length.
bool http_answer_complete(std::string_view bytes) {
  const size_t head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  const std::string head = ascii_lower(bytes.substr(0, head_end));
  const size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;  // read to the end of the stream
  size_t length = 0;
  for (size_t i = at + 17; i < head.size() && head[i] != '\r'; ++i) {
    if (head[i] >= '0' && head[i] <= '9') length = length * 10 + static_cast<size_t>(head[i] - '0');
    if (length > (1u << 20)) return true;
  }
  return bytes.size() - (head_end + 4) >= length;
}

}  // namespace

bool devtools_port_open(uint16_t port) { return platform::loopback_port_open(port, std::chrono::seconds(2)); }

bool wait_for_devtools(uint16_t port, const DevtoolsWait& wait) {
  const auto deadline = platform::steady_now() + wait.overall;
  platform::LoopbackLimits limits{wait.io, wait.io, 1, 256};
  for (;;) {
    auto answer = platform::loopback_exchange(port, kVersionRequest, limits,
                                              [](std::string_view bytes) { return bytes.back() == '\n'; });
    if (answer.ok() && answer->find(" 200") != std::string::npos) return true;
    if (platform::steady_now() >= deadline) return false;
    std::this_thread::sleep_for(wait.pause);
  }
}

std::optional<std::string> devtools_browser_at(uint16_t port, std::chrono::milliseconds io) {
  platform::LoopbackLimits limits{io, io, 4096, 65536};
  auto answer = platform::loopback_exchange(port, kVersionRequest, limits, http_answer_complete);
  if (!answer.ok()) return std::nullopt;
  const std::string_view bytes = *answer;
  const size_t line_end = bytes.find("\r\n");
  const size_t head_end = bytes.find("\r\n\r\n");
  if (line_end == std::string_view::npos || head_end == std::string_view::npos) return std::nullopt;
  const std::string_view status_line = bytes.substr(0, line_end);
  if (status_line.substr(0, 5) != "HTTP/" || status_line.find(" 200") == std::string_view::npos) return std::nullopt;
  json record = json::parse(bytes.substr(head_end + 4), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  auto browser = record.find("Browser");
  if (browser == record.end() || !browser->is_string()) return std::nullopt;
  return browser->get<std::string>();
}

}  // namespace orvane::browser
