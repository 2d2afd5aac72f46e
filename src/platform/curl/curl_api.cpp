// libcurl's functions, looked up in the shared library on the first HTTP
// client instead of linked at start.
#include "platform/curl/curl_api.h"

#include "platform/posix/shared_library.h"

namespace orvane::platform {

Result<CurlApi> load_curl_api(const char* soname) {
  SharedLibrary library(soname);
  CurlApi api{};
  library.bind(api.global_init, "curl_global_init");
  library.bind(api.easy_init, "curl_easy_init");
  library.bind(api.easy_cleanup, "curl_easy_cleanup");
  library.bind(api.easy_reset, "curl_easy_reset");
  library.bind(api.easy_setopt, "curl_easy_setopt");
  library.bind(api.easy_getinfo, "curl_easy_getinfo");
  library.bind(api.easy_perform, "curl_easy_perform");
  library.bind(api.easy_strerror, "curl_easy_strerror");
  library.bind(api.slist_append, "curl_slist_append");
  library.bind(api.slist_free_all, "curl_slist_free_all");
  library.bind(api.url, "curl_url");
  library.bind(api.url_cleanup, "curl_url_cleanup");
  library.bind(api.url_set, "curl_url_set");
  library.bind(api.url_get, "curl_url_get");
  library.bind(api.url_strerror, "curl_url_strerror");
  library.bind(api.free, "curl_free");
  if (auto status = library.status("cannot load libcurl"); !status.ok()) return status.error();
  return api;
}

const Result<CurlApi>& system_curl_api() {
  // Never destroyed: clients kept in statics still clean up through it at exit.
  static const auto* api = new Result<CurlApi>([]() -> Result<CurlApi> {
    auto loaded = load_curl_api("libcurl.so.4");
    if (!loaded.ok()) return loaded;
    // Not thread-safe in curl itself; this initialiser runs once, before any handle.
    const CURLcode init = loaded->global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) return make_error(loaded->easy_strerror(init));
    return loaded;
  }());
  return *api;
}

}  // namespace orvane::platform
