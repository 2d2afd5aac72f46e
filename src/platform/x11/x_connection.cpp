// One Xlib connection per task, with error handlers that report instead of
// ending the process.
#include "platform/x11/x_connection.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace orvane::platform::x11 {
namespace {

// What the handlers recorded for one of our connections.
struct ConnectionState {
  // Holds only the first error since the last sync or clear_error; if two requests fail before the
  // next sync, only the first one's text is ever reported.
  std::optional<std::string> first_error;
  // Set by the I/O error handler or the exit handler; once true, sync stops calling XSync and
  // fails every time.
  bool lost = false;
};

// Process-wide because Xlib error handlers are global and receive only the Display*; the map tells
// this code's connections apart from any others, whose errors go on to the handlers that were
// installed before these.
struct Registry {
  std::mutex mutex;
  std::unordered_map<Display*, ConnectionState> connections;
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io = nullptr;
};

// A function-local static is built on first use, so it exists before any handler can reach it.
Registry& registry() {
  static Registry instance;
  return instance;
}

std::string describe(Display* display, const XErrorEvent& event) {
  char text[256] = {};
  XGetErrorText(display, event.error_code, text, sizeof text);
  return std::string(text) + " (request " + std::to_string(event.request_code) + "." +
         std::to_string(event.minor_code) + ")";
}

// For a registered display the error is recorded and the previous handler is not called, so Xlib's
// default handler never ends the process for it. The previous handler is copied under the lock but
// called after the lock is released.
int on_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(registry().mutex);
    auto found = registry().connections.find(display);
    if (found != registry().connections.end()) {
      if (!found->second.first_error) found->second.first_error = describe(display, *event);
      return 0;
    }
    previous = registry().previous_error;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

// Marks a registered display lost; Xlib then runs the exit handler set in XConnection::open
// instead of exiting.
int on_io_error(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(registry().mutex);
    auto found = registry().connections.find(display);
    if (found != registry().connections.end()) {
      found->second.lost = true;
      return 0;  // our exit handler below keeps the process alive
    }
    previous = registry().previous_io;
  }
  return previous != nullptr ? previous(display) : 0;
}

// Registered per display in XConnection::open; recording the loss is all it does, so later calls
// see lost() and report it.
void on_io_exit(Display* display, void*) {
  std::lock_guard lock(registry().mutex);
  auto found = registry().connections.find(display);
  if (found != registry().connections.end()) found->second.lost = true;
}

// Atomic because error_handlers_installed reads it without taking the registry lock.
std::atomic<bool> installed{false};

// Handlers are set once per process; the ones they replace are kept so that errors on displays
// opened elsewhere still reach them.
void install_handlers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    installed = true;
    std::lock_guard lock(registry().mutex);
    registry().previous_error = XSetErrorHandler(&on_error);
    registry().previous_io = XSetIOErrorHandler(&on_io_error);
  });
}

// Returns an empty string for None or when the server gives no name; the Xlib string is freed
// here.
std::string atom_name(Display* display, Atom atom) {
  if (atom == None) return {};
  char* name = XGetAtomName(display, atom);
  if (name == nullptr) return {};
  std::string text(name);
  XFree(name);
  return text;
}

}  // namespace

bool error_handlers_installed() { return installed; }

// Fails without contacting any server when DISPLAY is unset or empty. The display is registered in
// the map before any request is sent on it.
Result<std::unique_ptr<XConnection>> XConnection::open() {
  install_handlers_once();
  const char* name = std::getenv("DISPLAY");
  std::string shown = name != nullptr ? name : "";
  if (shown.empty()) return make_error("no X display is set (DISPLAY is empty)");
  // Registered before any request so that even the first error is ours to record.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return make_error("cannot open X display '" + shown + "'");
  {
    std::lock_guard lock(registry().mutex);
    registry().connections[display] = ConnectionState{};
  }
  XSetIOErrorExitHandler(display, &on_io_exit, nullptr);
  return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(Display* display) : display_(display) {}

// The map entry is erased only after XCloseDisplay, so errors raised while closing are still
// recorded here rather than passed to the previous handler.
XConnection::~XConnection() {
  XCloseDisplay(display_);
  std::lock_guard lock(registry().mutex);
  registry().connections.erase(display_);
}

// A display missing from the map counts as not lost.
bool XConnection::lost() const {
  std::lock_guard lock(registry().mutex);
  auto found = registry().connections.find(display_);
  return found != registry().connections.end() && found->second.lost;
}

// Drops a recorded error, so that expected failures, such as BadWindow for a window that has
// vanished, are not reported by the next sync.
void XConnection::clear_error() {
  std::lock_guard lock(registry().mutex);
  registry().connections[display_].first_error.reset();
}

// XSync waits until the server has answered every queued request, so the handlers have run for all
// of them before the state is read. Loss is reported ahead of any error, and the error is reset so
// the next sync starts fresh.
orvane::Status XConnection::sync(std::string_view doing) {
  if (!lost()) XSync(display_, False);
  std::lock_guard lock(registry().mutex);
  auto& state = registry().connections[display_];
  if (state.lost) return make_error("the connection to the X server was lost while " + std::string(doing));
  if (state.first_error) {
    std::string text = "X error while " + std::string(doing) + ": " + *state.first_error;
    state.first_error.reset();
    return make_error(std::move(text));
  }
  return ok_status();
}

// Uses the RandR 1.5 monitor list when the server has it, else one monitor covering the default
// screen.
Result<std::vector<Monitor>> query_monitors(XConnection& connection) {
  Display* display = connection.display();
  std::vector<Monitor> monitors;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  const bool randr15 = XRRQueryExtension(display, &event_base, &error_base) != 0 &&
                       XRRQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 5));
  if (randr15) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display, connection.root(), True, &count);
    // Synced before the list is read, so a failed request returns here.
    ORVANE_TRY(connection.sync("listing the monitors"));
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& info = list[i];
      // Such a monitor is skipped, so it never gets an id or a primary flag.
      if (info.width <= 0 || info.height <= 0) continue;  // a monitor without a mode
      Monitor monitor;
      // The output's id is stable while the layout stays; a monitor made of no
      // output (set by hand) falls back to its name's atom.
      monitor.id = static_cast<uint32_t>(info.noutput > 0 ? info.outputs[0] : info.name);
      monitor.name = atom_name(display, info.name);
      monitor.x = info.x;
      monitor.y = info.y;
      monitor.width = static_cast<uint32_t>(info.width);
      monitor.height = static_cast<uint32_t>(info.height);
      monitor.is_primary = info.primary != 0;
      monitors.push_back(std::move(monitor));
    }
    if (list != nullptr) XRRFreeMonitors(list);
  } else {
    Monitor whole;
    // The fallback keeps x and y at 0, so the origin rule below makes it primary when its flag is
    // unset.
    whole.id = static_cast<uint32_t>(connection.root());
    whole.name = "screen";
    whole.width = static_cast<uint32_t>(DisplayWidth(display, DefaultScreen(display)));
    whole.height = static_cast<uint32_t>(DisplayHeight(display, DefaultScreen(display)));
    monitors.push_back(std::move(whole));
  }
  // Catches errors from the atom-name lookups made in the loop.
  ORVANE_TRY(connection.sync("listing the monitors"));

  // At most one primary: the first flagged, else (plain Xvfb flags none) the one at the origin.
  bool have_primary = false;
  // Example: flags true, true, false become true, false, false; with no flag set and monitors at
  // (1920,0) and (0,0), the second becomes primary; with none at the origin, no monitor is
  // primary.
  for (auto& monitor : monitors) {
    if (monitor.is_primary && have_primary) monitor.is_primary = false;
    have_primary = have_primary || monitor.is_primary;
  }
  if (!have_primary) {
    for (auto& monitor : monitors) {
      if (monitor.x == 0 && monitor.y == 0) {
        monitor.is_primary = true;
        break;
      }
    }
  }
  return monitors;
}

// Returns the first flagged monitor, or nullopt when none is flagged.
std::optional<Monitor> primary_of(const std::vector<Monitor>& monitors) {
  for (const auto& monitor : monitors) {
    if (monitor.is_primary) return monitor;
  }
  return std::nullopt;
}

}  // namespace orvane::platform::x11
