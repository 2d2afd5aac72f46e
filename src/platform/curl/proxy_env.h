/// Which proxy a request goes through, read from the usual environment
/// variables the way libcurl reads them. The client decides this itself rather
/// than leaving it to curl, because a direct connection has its address checked
/// and a proxied one cannot (the proxy resolves the name).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

/// The process environment.
std::optional<std::string> process_env(const char* name);

/// The proxy for `scheme`://`host` (host without brackets), or the empty text
/// for a direct connection. http reads http_proxy (never HTTP_PROXY, which a
/// CGI request can set); https reads https_proxy, HTTPS_PROXY; both fall back
/// to all_proxy, ALL_PROXY. no_proxy / NO_PROXY lists hosts and domain
/// suffixes to reach directly, or "*" for all.
std::string proxy_for(std::string_view scheme, std::string_view host, const EnvLookup& env);

}  // namespace orvane::platform
