/// Probes of a browser's DevTools HTTP endpoint on 127.0.0.1, over a plain
/// socket (no HTTP client): whether the port takes connections, whether a
/// starting browser answers yet, and whether a listener already there is a
/// DevTools endpoint at all (only then is it reused).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/file_system.h"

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

/// The fields of a DevTools version record ("GET /json/version") the launcher reads.
struct DevtoolsVersion {
  std::string browser;                        // "Browser"
  std::optional<std::string> websocket_path;  // the path of "webSocketDebuggerUrl": "/devtools/browser/<id>"
};

/// The version record the listener on `port` answers with, or nothing when it
/// answers otherwise (a foreign program) or not at all.
std::optional<DevtoolsVersion> devtools_version_at(uint16_t port,
                                                   std::chrono::milliseconds io = std::chrono::seconds(2));

/// The endpoint of a browser this app started: the port, and the browser
/// target's path that its version record gave right after the start, when the
/// app had made sure its own process held the port. Kept in the app-data
/// folder, which programs the agent runs cannot see, so only the app knows it.
struct EndpointRecord {
  uint16_t port = 0;
  std::string browser_path;
};

/// Where the record of the browser on `port` is kept, or nothing without an app-data folder.
std::optional<std::filesystem::path> endpoint_record_path(uint16_t port);

/// The record at `file` (two lines: the port, then a "/devtools/browser/" path),
/// or nothing when it is missing, unreadable or malformed.
std::optional<EndpointRecord> read_endpoint_record(const std::filesystem::path& file);

/// Writes the record of the browser on `port` (owner-only) through `files`,
/// replacing an older one whole.
Status write_endpoint_record(platform::FileSystem& files, const EndpointRecord& record);

/// Whether `version` (answered on `port`) comes from the browser this app
/// started there: its record names the same port and the same browser target.
bool is_recorded_browser(const DevtoolsVersion& version, uint16_t port);

}  // namespace orvane::browser
