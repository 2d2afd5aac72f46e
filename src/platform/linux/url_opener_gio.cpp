// URL opening through GIO: the default application for the link's scheme
// (x-scheme-handler/https and friends in mimeapps.list), started detached.
#include <gio/gio.h>

#include "platform/url_opener.h"

namespace orvane::platform {
namespace {

class GioUrlOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return ok_status();
    std::string message = error != nullptr ? error->message : "no application could open the link";
    g_clear_error(&error);
    return make_error(message);
  }
};

}  // namespace

UrlOpener& system_url_opener() {
  static GioUrlOpener opener;
  return opener;
}

}  // namespace orvane::platform
