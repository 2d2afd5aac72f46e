/// One Xlib connection opened by this module, made safe to use from a worker
/// thread inside a process that also runs GDK. Xlib's default handlers end the
/// process on one bad request or a lost server, and the handlers are global, so
/// ours apply only to connections registered here: errors on them are recorded
/// for the caller; errors on any other connection (GDK's) go to the handler that
/// was installed before ours. A lost server marks the connection lost instead
/// of exiting (per-connection exit handler).
#pragma once

// Every X header this module uses, before Xlib's Status macro is removed (it
// would rewrite our Status type); no X header may be included after this one.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Status

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/display_source.h"

namespace orvane::platform::x11 {

class XConnection {
 public:
  /// Opens $DISPLAY; the error names the display when it cannot be reached.
  static Result<std::unique_ptr<XConnection>> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  /// Waits for the server to handle every request sent so far and reports the
  /// first X error recorded since the last check, or the lost connection.
  orvane::Status sync(std::string_view doing);

  /// Whether the server has gone away.
  bool lost() const;

  /// Drops any recorded error without reporting it (an expected failure, such
  /// as a shared-memory attach refused by a remote server).
  void clear_error();

 private:
  explicit XConnection(Display* display);
  Display* display_;
};

/// Whether this process has installed the module's error handlers yet (tests).
bool error_handlers_installed();

/// Every RandR monitor (or the whole screen without RandR 1.5), with the
/// primary chosen as the one RandR flags, else the one at (0, 0).
Result<std::vector<Monitor>> query_monitors(XConnection& connection);

/// The primary monitor of a list from `query_monitors`, if any.
std::optional<Monitor> primary_of(const std::vector<Monitor>& monitors);

}  // namespace orvane::platform::x11
