/// Probes of a browser's DevTools HTTP endpoint on 127.0.0.1, over a plain
/// socket (no HTTP client): whether the port takes connections, whether a
/// starting browser answers yet, and whether a listener already there is a
/// DevTools endpoint at all (only then is it reused).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::browser {

/// How long the launch waits for a starting browser.
struct DevtoolsWait {
  std::chrono::milliseconds overall{15000};
  std::chrono::milliseconds pause{250};
  std::chrono::milliseconds io{2000};  // connect, send and each read of one try
};

/// A TCP connection to 127.0.0.1:`port` succeeds within 2 s; closed at once.
bool devtools_port_open(uint16_t port);

/// Asks "GET /json/version" until a status line containing " 200" comes back
/// or `wait.overall` has passed: one short request per try, at most 257 bytes
/// read, `wait.pause` between tries.
bool wait_for_devtools(uint16_t port, const DevtoolsWait& wait = {});

/// The "Browser" field of the version record the listener on `port` answers
/// with, or nothing when it answers otherwise (a foreign program) or not at all.
std::optional<std::string> devtools_browser_at(uint16_t port, std::chrono::milliseconds io = std::chrono::seconds(2));

}  // namespace orvane::browser
