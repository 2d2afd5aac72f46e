/// libcurl's functions, looked up when the first HTTP client is made rather
/// than linked (see posix/shared_library.h). The client calls curl only through
/// this table; <curl/curl.h> still gives the types and constants.
#pragma once

#include <curl/curl.h>

#include "core/result.h"

namespace orvane::platform {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;  // variadic, like curl's own
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

/// The libcurl named `soname` with every function above found, or
/// "cannot load libcurl: " and the loader's reason.
Result<CurlApi> load_curl_api(const char* soname);

/// The system's libcurl, loaded and globally initialised by the first caller
/// on any thread; later callers get the same table or the same error.
const Result<CurlApi>& system_curl_api();

}  // namespace orvane::platform
