// Pieces of the Linux shell that sit beside the window: tray icon, global
// shortcut (X11 key grab) and the bridge's gate in front of the system URL opener.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/app_shell.h"

namespace orvane::platform::gtk {

class Tray {
 public:
  virtual ~Tray() = default;
};

/// Shows the tray icon with its menu; with no tray host it logs and does nothing.
std::unique_ptr<Tray> make_tray(const std::vector<TrayItem>& menu, std::function<void(const TrayEvent&)> on_event);

/// Grabs `accelerator` on the X root window (also with CapsLock/NumLock held).
Status register_global_shortcut(const std::string& accelerator, std::function<void()> handler);

/// Opens a link with `system_url_opener()` if `may_open` allows it.
Result<json> open_with_system(const std::string& url, const std::function<bool(std::string_view)>& may_open);

}  // namespace orvane::platform::gtk
