// open_url: lower-case http and https links only, handed to the URL opener seam.
#include "research/open_url.h"

#include "core/unicode.h"

namespace orvane::research {

Reply open_url(const platform::HostSeams& seams, const std::string& url) {
  platform::UrlOpener& opener = *seams.url_opener;
  const std::string trimmed(trim_unicode(url));
  // Case-sensitive on purpose: the handler sees exactly the text judged here.
  if (trimmed.rfind("https://", 0) != 0 && trimmed.rfind("http://", 0) != 0) {
    return make_error("Refusing to open '" + trimmed + "': only http and https URLs are allowed.");
  }
  auto opened = opener.open(trimmed);
  if (!opened.ok()) return make_error("Failed to open '" + trimmed + "': " + opened.error().message);
  return json(nullptr);
}

}  // namespace orvane::research
