// DevTools probes over a plain loopback socket, and the record of the browser
// this app started, written through the file seam.
#include "browser/devtools_probe.h"

#include <fstream>
#include <thread>

#include "core/app_data.h"
#include "core/unicode.h"  // ascii_lower
#include "platform/clock.h"
#include "platform/loopback_tcp.h"
#include "router/router.h"

namespace orvane::browser {
namespace fs = std::filesystem;
namespace {

// HTTP/1.1, not 1.0: current Chromium closes the connection on a 1.0 request
// without answering, so a 1.0 probe would never see a running browser.
constexpr std::string_view kVersionRequest =
    "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// The whole answer is in once the head is and the body has its announced length.
bool http_answer_complete(std::string_view bytes) {
  const size_t head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  // The head is lowercased so the header name matches in any case. Searching for
  // "\r\ncontent-length:" means only a header that starts a line can match, never the status line.
  const std::string head = ascii_lower(bytes.substr(0, head_end));
  const size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;  // read to the end of the stream
  size_t length = 0;
  // Parsing starts just past the 17 characters of "\r\ncontent-length:" and skips non-digits such
  // as spaces, stopping at the line end. For example, "Content-Length: 42" gives 42.
  for (size_t i = at + 17; i < head.size() && head[i] != '\r'; ++i) {
    if (head[i] >= '0' && head[i] <= '9') length = length * 10 + static_cast<size_t>(head[i] - '0');
    // A length above 1 MiB counts as complete at once, which ends the read instead of waiting for
    // a body that large.
    if (length > (1u << 20)) return true;
  }
  // Compares the bytes after the blank line with the announced length.
  return bytes.size() - (head_end + 4) >= length;
}

constexpr size_t kRecordLimit = 4096;
constexpr std::string_view kBrowserTargetPrefix = "/devtools/browser/";

// The path of an absolute "ws://host:port/path" address; nothing without one.
std::optional<std::string> url_path(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const size_t path_start = url.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return std::nullopt;
  return std::string(url.substr(path_start));
}

}  // namespace

bool devtools_port_open(uint16_t port) { return platform::loopback_port_open(port, std::chrono::seconds(2)); }

bool wait_for_devtools(uint16_t port, const DevtoolsWait& wait) {
  const auto deadline = platform::steady_now() + wait.overall;
  platform::LoopbackLimits limits{wait.io, wait.io, 1, 256};
  for (;;) {
    auto answer = platform::loopback_exchange(port, kVersionRequest, limits,
                                              [](std::string_view bytes) { return bytes.back() == '\n'; });
    // Any " 200" in what came back counts as ready; a failed exchange just means another try.
    if (answer.ok() && answer->find(" 200") != std::string::npos) return true;
    // The deadline is checked only after a try, so at least one request is made even when
    // `overall` is zero.
    if (platform::steady_now() >= deadline) return false;
    std::this_thread::sleep_for(wait.pause);
  }
}

std::optional<DevtoolsVersion> devtools_version_at(uint16_t port, std::chrono::milliseconds io) {
  platform::LoopbackLimits limits{io, io, 4096, 65536};
  auto answer = platform::loopback_exchange(port, kVersionRequest, limits, http_answer_complete);
  if (!answer.ok()) return std::nullopt;
  const std::string_view bytes = *answer;
  const size_t line_end = bytes.find("\r\n");
  const size_t head_end = bytes.find("\r\n\r\n");
  if (line_end == std::string_view::npos || head_end == std::string_view::npos) return std::nullopt;
  const std::string_view status_line = bytes.substr(0, line_end);
  // The status line must start with "HTTP/" and contain " 200". A listener answering anything else
  // gives nothing.
  if (status_line.substr(0, 5) != "HTTP/" || status_line.find(" 200") == std::string_view::npos) return std::nullopt;
  // The body is parsed with exceptions off; a non-object body gives nothing.
  json record = json::parse(bytes.substr(head_end + 4), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  auto browser = record.find("Browser");
  if (browser == record.end() || !browser->is_string()) return std::nullopt;
  DevtoolsVersion version{browser->get<std::string>(), std::nullopt};
  auto socket = record.find("webSocketDebuggerUrl");
  // A missing or non-string "webSocketDebuggerUrl", or one without a path, leaves `websocket_path`
  // empty. An empty path never equals a record's path in `is_recorded_browser`.
  if (socket != record.end() && socket->is_string()) version.websocket_path = url_path(socket->get<std::string>());
  return version;
}

std::optional<fs::path> endpoint_record_path(uint16_t port) {
  auto app = app_data_path();
  if (!app) return std::nullopt;
  // Each port has its own file, for example "devtools-endpoint-9222".
  return *app / ("devtools-endpoint-" + std::to_string(port));
}

std::optional<EndpointRecord> read_endpoint_record(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads at most 4097 bytes. Getting more than `kRecordLimit` back means the file is too large,
  // and it is refused.
  std::string text(kRecordLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kRecordLimit) return std::nullopt;
  const size_t line_end = text.find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  const std::string port_text = text.substr(0, line_end);
  std::string path = text.substr(line_end + 1);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  unsigned long port = 0;
  // The port must be 1 to 5 digits. The range check follows, so "0" and "65536" are refused, while
  // "9222" passes.
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  // The path must be the prefix plus at least one more character.
  if (!path.starts_with(kBrowserTargetPrefix) || path.size() == kBrowserTargetPrefix.size()) return std::nullopt;
  // The path may not contain spaces or line breaks, so a record with a third line is malformed.
  if (path.find_first_of("\n\r ") != std::string::npos) return std::nullopt;
  return EndpointRecord{static_cast<uint16_t>(port), std::move(path)};
}

Status write_endpoint_record(platform::FileSystem& files, const EndpointRecord& record) {
  auto app = ensure_app_data_dir();
  if (!app.ok()) return app.error();
  const fs::path file = *app / ("devtools-endpoint-" + std::to_string(record.port));
  // The record is written under a temporary name and renamed into place, so a reader sees either
  // the old record or the new one whole.
  const fs::path temporary = file.string() + ".tmp";
  auto out = files.create_file(temporary, 0600);
  if (!out.ok()) return out.error();
  // Writes the same two-line layout that `read_endpoint_record` expects.
  Status written = files.write(*out, std::to_string(record.port) + '\n' + record.browser_path + '\n');
  if (written.ok()) written = files.close(std::move(*out));
  // The rename happens only after the write and the close have both succeeded.
  if (written.ok()) written = files.rename(temporary, file);
  // A half-written record is never left to be read as the browser's.
  if (!written.ok()) (void)files.remove_file(temporary);
  return written;
}

bool is_recorded_browser(const DevtoolsVersion& version, uint16_t port) {
  auto file = endpoint_record_path(port);
  if (!file) return false;
  auto record = read_endpoint_record(*file);
  // All three must hold: a readable record for this port, the same port, and a browser-target path
  // equal to the one the version record answered.
  return record && record->port == port && version.websocket_path == record->browser_path;
}

}  // namespace orvane::browser
