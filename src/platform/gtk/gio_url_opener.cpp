// URL opening through GIO's default handler, gated by the open pattern.
#include <gio/gio.h>

#include "app/config.h"
#include "platform/gtk/gtk_parts.h"

namespace orvane::platform::gtk {

Result<json> open_with_system(const std::string& url) {
  if (!app::url_may_open(url)) return make_error("the URL '" + url + "' is not allowed to be opened");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return make_error("could not open '" + url + "': " + message);
  }
  return json(nullptr);
}

}  // namespace orvane::platform::gtk
