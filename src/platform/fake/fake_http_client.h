/// A scripted HTTP client for tests: answers each GET from a table of pages by
/// URL, or fails it as a real client can, honouring the head plan and the body
/// limit the way a real client must; records every request it was given.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace orvane::platform::fake {

class HttpScript {
 public:
  struct Page {
    HttpHead head;      // its url is filled in from the request
    std::string body;
    std::optional<HttpError> error;  // answered instead of the page
  };
  /// Pages by exact URL; any other URL fails as a name that does not resolve.
  std::map<std::string, Page> pages;
  /// Every request, in order.
  std::vector<HttpRequest> seen;

  /// Clients that answer from this script (which must outlive them).
  HttpClientFactory factory();
};

}  // namespace orvane::platform::fake
