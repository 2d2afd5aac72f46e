// The page bridge's own open request: mail, telephone and web links that match
// the app's open rule (passed in) go to the shared system opener.
#include "platform/gtk/gtk_parts.h"
#include "platform/url_opener.h"

namespace orvane::platform::gtk {

Result<json> open_with_system(const std::string& url, const std::function<bool(std::string_view)>& may_open) {
  if (!may_open || !may_open(url)) return make_error("the URL '" + url + "' is not allowed to be opened");
  auto opened = system_url_opener().open(url);
  if (!opened.ok()) return make_error("could not open '" + url + "': " + opened.error().message);
  return json(nullptr);
}

}  // namespace orvane::platform::gtk
