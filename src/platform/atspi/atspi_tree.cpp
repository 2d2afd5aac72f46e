// The accessibility tree over AT-SPI's D-Bus interfaces, through a private GDBus
// connection to the accessibility bus that every session shares.
//
// Why not libatspi's client: it keeps one process-wide bus connection that GTK's
// own accessibility bridge in this process shares and dispatches on the window
// thread, its caches are not safe to touch from a second thread, and an
// application that stops answering holds each call for libatspi's start-up
// grace of 15 seconds. A private connection with an explicit time-out on every
// call has none of that; the protocol's names come from libatspi's header.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include "platform/accessibility_tree.h"

namespace orvane::platform {
namespace {

// Long enough for a busy program, short enough that a hung one cannot hold the search.
constexpr int kCallTimeoutMs = 1000;
// Starting the session's accessibility service on first use.
constexpr int kStartTimeoutMs = 5000;

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown D-Bus failure";
  if (error != nullptr) g_error_free(error);
  return text;
}

// One reference to a connection; the last one (the source's) closes it.
struct Connection {
  GDBusConnection* bus = nullptr;
  bool owner = true;
  Connection() = default;
  explicit Connection(GDBusConnection* c) : bus(c) {}
  static Connection share(GDBusConnection* c) {
    Connection shared(static_cast<GDBusConnection*>(g_object_ref(c)));
    shared.owner = false;
    return shared;
  }
  Connection(Connection&& other) noexcept : bus(other.bus), owner(other.owner) { other.bus = nullptr; }
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      release();
      bus = std::exchange(other.bus, nullptr);
      owner = other.owner;
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  ~Connection() { release(); }

 private:
  void release() {
    if (bus == nullptr) return;
    if (owner) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
  }
};

Result<Connection> connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) return make_error(take_error(error));
  return Connection(bus);
}

// Owns one reply tuple.
struct Reply {
  GVariant* value = nullptr;
  explicit Reply(GVariant* v) : value(v) {}
  Reply(Reply&& other) noexcept : value(other.value) { other.value = nullptr; }
  Reply(const Reply&) = delete;
  ~Reply() {
    if (value != nullptr) g_variant_unref(value);
  }
};

struct CallFailure {
  bool timed_out = false;
  std::string text;
};

// A method call that answers `reply_type` or fails; never waits past the time-out.
std::variant<Reply, CallFailure> call(GDBusConnection* bus, const std::string& destination, const std::string& path,
                                      const char* interface, const char* method, GVariant* args,
                                      const char* reply_type, int timeout_ms = kCallTimeoutMs) {
  GError* error = nullptr;
  // Only the registry may be started on demand; applications are addressed by unique name.
  const auto flags = destination == ATSPI_DBUS_NAME_REGISTRY ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
  GVariant* reply = g_dbus_connection_call_sync(bus, destination.c_str(), path.c_str(), interface, method, args,
                                                G_VARIANT_TYPE(reply_type), flags, timeout_ms, nullptr, &error);
  if (reply != nullptr) return Reply(reply);
  const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  return CallFailure{timed_out, take_error(error)};
}

// The session bus from the environment, without GLib's auto-launch of a new one.
Result<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
    std::error_code ignored;
    if (std::filesystem::is_socket(socket, ignored)) return "unix:path=" + socket.string();
  }
  return make_error("no D-Bus session bus in this environment");
}

Result<std::string> accessibility_bus_address() {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  auto session_address = session_bus_address();
  if (!session_address.ok()) return session_address.error();
  auto session = connect(*session_address);
  if (!session.ok()) return make_error("cannot reach the D-Bus session bus: " + session.error().message);
  // The launcher is started on demand here: it is the session's accessibility service.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(session->bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, kStartTimeoutMs, nullptr, &error);
  if (reply == nullptr) return make_error("no accessibility bus: " + take_error(error));
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string out = address != nullptr ? address : "";
  g_variant_unref(reply);
  if (out.empty()) return make_error("no accessibility bus: the session offers none");
  return out;
}

std::vector<ElementRef> element_list(GVariant* list) {
  std::vector<ElementRef> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* app = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "(&s&o)", &app, &path)) {
    if (std::string_view(path) == ATSPI_DBUS_PATH_NULL || *app == '\0') continue;
    out.push_back(ElementRef{app, path});
  }
  return out;
}

class AtspiTree final : public AccessibilityTree {
 public:
  explicit AtspiTree(Connection bus) : bus_(std::move(bus)) {}

  Result<std::vector<AccessibleApp>> applications() override {
    // The first call of a session may start the registry, which takes longer than a call.
    auto reply = call(bus_.bus, ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT, ATSPI_DBUS_INTERFACE_ACCESSIBLE,
                      "GetChildren", nullptr, "(a(so))", kStartTimeoutMs);
    if (auto* failed = std::get_if<CallFailure>(&reply)) return make_error(failed->text);
    GVariant* list = g_variant_get_child_value(std::get<Reply>(reply).value, 0);
    std::vector<AccessibleApp> apps;
    for (auto& root : element_list(list)) apps.push_back(AccessibleApp{root, pid_of(root.app)});
    g_variant_unref(list);
    return apps;
  }

  Result<std::vector<ElementRef>> children(const ElementRef& element) override {
    if (unanswering(element)) return std::vector<ElementRef>{};
    auto reply = call(bus_.bus, element.app, element.path, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren", nullptr,
                      "(a(so))");
    if (auto* failed = std::get_if<CallFailure>(&reply)) return fail<std::vector<ElementRef>>(element, *failed, {});
    GVariant* list = g_variant_get_child_value(std::get<Reply>(reply).value, 0);
    auto out = element_list(list);
    g_variant_unref(list);
    return out;
  }

  Result<std::string> name(const ElementRef& element) override {
    if (unanswering(element)) return std::string();
    auto reply = call(bus_.bus, element.app, element.path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", ATSPI_DBUS_INTERFACE_ACCESSIBLE, "Name"), "(v)");
    if (auto* failed = std::get_if<CallFailure>(&reply)) return fail<std::string>(element, *failed, {});
    GVariant* boxed = nullptr;
    g_variant_get(std::get<Reply>(reply).value, "(v)", &boxed);
    std::string out;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    return out;
  }

  Result<ElementBox> bounds(const ElementRef& element) override {
    if (unanswering(element)) return ElementBox{};
    auto reply = call(bus_.bus, element.app, element.path, ATSPI_DBUS_INTERFACE_COMPONENT, "GetExtents",
                      g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((iiii))");
    if (auto* failed = std::get_if<CallFailure>(&reply)) return fail<ElementBox>(element, *failed, {});
    gint32 x = 0, y = 0, width = 0, height = 0;
    g_variant_get(std::get<Reply>(reply).value, "((iiii))", &x, &y, &width, &height);
    // Sums in 64 bits, kept within 32: an absurd size must not wrap into a plausible box.
    const auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return ElementBox{x, y, clamp(int64_t{x} + width), clamp(int64_t{y} + height)};
  }

  Result<std::string> role(const ElementRef& element) override {
    if (unanswering(element)) return std::string();
    auto reply = call(bus_.bus, element.app, element.path, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRoleName", nullptr,
                      "(s)");
    if (auto* failed = std::get_if<CallFailure>(&reply)) return fail<std::string>(element, *failed, {});
    const gchar* text = nullptr;
    g_variant_get(std::get<Reply>(reply).value, "(&s)", &text);
    return std::string(text != nullptr ? text : "");
  }

  Result<bool> on_screen(const ElementRef& element) override {
    if (unanswering(element)) return false;
    auto reply = call(bus_.bus, element.app, element.path, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState", nullptr,
                      "(au)");
    if (auto* failed = std::get_if<CallFailure>(&reply)) return fail<bool>(element, *failed, false);
    GVariant* words = g_variant_get_child_value(std::get<Reply>(reply).value, 0);
    gsize count = 0;
    const auto* bits = static_cast<const guint32*>(g_variant_get_fixed_array(words, &count, sizeof(guint32)));
    const auto has = [&](int state) {
      const auto word = static_cast<gsize>(state / 32);
      return word < count && (bits[word] & (1U << (state % 32))) != 0;
    };
    const bool shown = has(ATSPI_STATE_VISIBLE) && has(ATSPI_STATE_SHOWING);
    g_variant_unref(words);
    return shown;
  }

 private:
  bool unanswering(const ElementRef& element) const { return unanswering_.count(element.app) != 0; }

  // A time-out marks the application as unanswering and reads as `quiet`; any other failure is returned.
  template <class T>
  Result<T> fail(const ElementRef& element, const CallFailure& failure, T quiet) {
    if (!failure.timed_out) return make_error(failure.text);
    unanswering_.insert(element.app);
    return quiet;
  }

  int64_t pid_of(const std::string& app) {
    auto reply = call(bus_.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", app.c_str()), "(u)");
    if (std::holds_alternative<CallFailure>(reply)) return 0;
    guint32 pid = 0;
    g_variant_get(std::get<Reply>(reply).value, "(u)", &pid);
    return pid;
  }

  Connection bus_;
  std::set<std::string> unanswering_;
};

// Keeps the accessibility bus connection from one search to the next (finding
// the bus costs two more connections); a closed connection or a changed
// environment makes a new one.
class AtspiSource final : public AccessibilitySource {
 public:
  Result<std::unique_ptr<AccessibilityTree>> open() override {
    std::lock_guard hold(mutex_);
    const std::string environment = env_text("DBUS_SESSION_BUS_ADDRESS") + "\n" + env_text("AT_SPI_BUS_ADDRESS") +
                                    "\n" + env_text("XDG_RUNTIME_DIR");
    if (bus_.bus == nullptr || g_dbus_connection_is_closed(bus_.bus) || environment != environment_) {
      bus_ = Connection();
      auto address = accessibility_bus_address();
      if (!address.ok()) return address.error();
      auto bus = connect(*address);
      if (!bus.ok()) return make_error("cannot reach the accessibility bus: " + bus.error().message);
      bus_ = std::move(bus).value();
      environment_ = environment;
    }
    return std::unique_ptr<AccessibilityTree>(new AtspiTree(Connection::share(bus_.bus)));
  }

 private:
  static std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  }
  std::mutex mutex_;
  Connection bus_;
  std::string environment_;
};

}  // namespace

AccessibilitySource& system_accessibility_source() {
  static AtspiSource source;
  return source;
}

}  // namespace orvane::platform
