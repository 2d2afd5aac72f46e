/// The desktop shell seam: one window with the web view, the page bridge, the
/// asset server, the tray and the global shortcut. `gtk/` holds the Linux
/// backend (GTK 3 + WebKitGTK 4.1 + X11); a Windows backend would sit beside it.
///
/// Threading: every function here and every callback runs on the window thread,
/// except `post_to_window_thread`, which any thread may call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/config.h"
#include "assets/asset_table.h"
#include "router/router.h"

namespace orvane::platform {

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

/// What the running shell offers the app's handlers.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual bool is_visible() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  /// Pushes an event to the page; the payload is serialised by the JSON writer.
  virtual void emit(const std::string& event, const json& payload) = 0;
  /// Registers a system-wide shortcut such as "Ctrl+Shift+Space".
  virtual Status register_shortcut(const std::string& accelerator, std::function<void()> handler) = 0;
};

struct ShellSpec {
  app::WindowConfig window;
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
