/// Every OS facility a command handler reaches, in one set. The app builds
/// the real set once (src/app/system_seams.cpp) and the command table hands it
/// to each handler as its first parameter; a test builds its own from fakes,
/// naming only the members the handler under test uses (the rest stay null).
///
/// Threading: the set is built before the first command and never changes,
/// so handlers on any thread read it freely; each facility states its own rule.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "platform/accessibility_tree.h"
#include "platform/archive_files.h"
#include "platform/display_source.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/input_backend.h"
#include "platform/ocr_engine.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "platform/url_opener.h"

namespace orvane::platform {

/// HTTP clients by the addresses they may reach.
struct HttpClients {
  HttpClientFactory outside;   // outside input picks the address: private hosts refused
  HttpClientFactory own;       // the program's own build-setting addresses
  HttpClientFactory loopback;  // endpoints on this machine (the browser's DevTools port)
};

/// The size of this machine, for the vision status.
struct MachineFacts {
  std::function<uint64_t()> total_ram_mb;  // 0 when unknown
  std::function<uint32_t()> cpu_threads;   // 0 when unknown
};

struct HostSeams {
  FileSystem* files = nullptr;
  ProcessLauncher* launcher = nullptr;
  Sandbox* sandbox = nullptr;
  ArchiveFiles* archive_files = nullptr;
  UrlOpener* url_opener = nullptr;
  DisplaySource* displays = nullptr;
  InputSystem* input = nullptr;
  AccessibilitySource* accessibility = nullptr;
  OcrEngine* ocr = nullptr;
  HttpClients http;
  MachineFacts machine;
  /// The processes that show this program's window (the host and WebKit's
  /// processes below it, not the programs it starts), read afresh on each call.
  std::function<std::set<int64_t>()> own_processes;
  /// Whether process `pid` holds the listener on 127.0.0.1:`port`.
  std::function<bool(uint32_t pid, uint16_t port)> holds_listener;
};

}  // namespace orvane::platform
