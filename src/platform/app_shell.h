/// The desktop shell seam: one window with the web view, the page bridge, the
/// asset server, the tray and the global shortcut. `gtk/` holds the Linux
/// backend (GTK 3 + WebKitGTK 4.1 + X11); a Windows backend would sit beside it.
///
/// Threading: every function here and every callback runs on the window thread,
/// except `Shell::emit` and `post_to_window_thread`, which any thread may call.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"
#include "core/reply.h"

namespace orvane::platform {

/// The main window's role, title and sizes in pixels.
struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

/// A tray menu row; an empty id is a separator.
struct TrayItem {
  std::string id;
  std::string title;
};

enum class TrayEventKind { LeftClick, RightClick, DoubleClick, MenuItem };

struct TrayEvent {
  TrayEventKind kind;
  std::string menu_id;  // for MenuItem
};

/// The event the page hears after the shell reloaded it because its web
/// process ended: {"reason": "crashed" | "memory"}.
inline constexpr std::string_view kPageReloadedEvent = "page-reloaded";

/// What the running shell offers the app's handlers.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual bool is_visible() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  /// Pushes an event to the page; the payload is serialised by the JSON writer.
  /// Any thread may call it: delivery happens on the window thread.
  virtual void emit(const std::string& event, const json& payload) = 0;
  /// Registers a system-wide shortcut such as "Ctrl+Shift+Space".
  virtual Status register_shortcut(const std::string& accelerator, std::function<void()> handler) = 0;
};

struct ShellSpec {
  WindowConfig window;
  /// The page's own URI scheme ("app") and origin ("app://localhost").
  std::string scheme;
  std::string origin;
  /// Whether a link the page asks to open may go to the system's handler.
  std::function<bool(std::string_view url)> may_open_url;
  std::vector<TrayItem> tray_menu;
  assets::AssetTable assets;
  /// The invoke handler: receives every call whose key matched.
  std::function<void(const std::string& command, json args, Resolver resolve)> invoke;
  std::function<void(Shell&, const TrayEvent&)> on_tray_event;
  std::function<void(Shell&)> setup;
};

/// Builds everything and runs the event loop; returns the exit code when the window closes.
int run_shell(ShellSpec spec, int argc, char** argv);

/// Queues `task` to run on the window thread.
void post_to_window_thread(std::function<void()> task);

}  // namespace orvane::platform
