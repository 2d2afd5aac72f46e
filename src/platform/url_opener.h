/// The URL opener seam: hands a link to the system's default handler (the
/// user's browser for web links). `linux/url_opener_gio.cpp` is the Linux
/// backend; both the open_url command and the page bridge's own open request
/// go through it. Whether a link may be opened at all is the caller's rule.
#pragma once

#include <string>

#include "core/result.h"

namespace orvane::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  /// Returns once the handler has been started; the error is the system's text.
  virtual Status open(const std::string& url) = 0;
};

/// The system's default handler.
UrlOpener& system_url_opener();

}  // namespace orvane::platform
