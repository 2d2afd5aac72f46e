/// Plain TCP to this machine's loopback address (127.0.0.1): the browser
/// launcher's DevTools probes speak a few bytes of HTTP/1.0 here without an
/// HTTP client. Every connect, send and read has a time limit, so a listener
/// that accepts and then stays silent cannot hold the window thread. Tests
/// stand real listeners on 127.0.0.1 in front of it.
///
/// Threading: each call blocks for at most its limits; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane::platform {

struct LoopbackLimits {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds io{2000};  // for each send and each read
  size_t read_chunk = 4096;            // bytes asked for per read
  size_t max_bytes = 65536;            // reading stops once more than this was read
};

/// Whether a TCP connection to 127.0.0.1:`port` is accepted within `connect_limit`;
/// it is closed at once.
bool loopback_port_open(uint16_t port, std::chrono::milliseconds connect_limit);

/// Connects to 127.0.0.1:`port`, sends `request` whole, then reads until the
/// peer ends the stream, `complete(bytes so far)` says so, or more than
/// `max_bytes` were read. A failed connect, send or read (a time limit
/// included) is an error with the OS's text.
Result<std::string> loopback_exchange(uint16_t port, std::string_view request, const LoopbackLimits& limits,
                                      const std::function<bool(std::string_view)>& complete);

/// Whether the process `pid` holds the socket listening on 127.0.0.1:`port`:
/// that is, whether the program it runs took the port and not another one.
/// False when it cannot be told (the process is gone or its descriptors cannot be read).
bool process_holds_listener(uint32_t pid, uint16_t port);

}  // namespace orvane::platform
