// The proxy a request uses, from the environment variables read the way libcurl
// reads them, so the client can judge the address it really reaches.
#include "platform/curl/proxy_env.h"

#include <cstdlib>

#include "core/unicode.h"

namespace orvane::platform {
namespace {

// Returns the first variable in `names` that is set and not empty, so an empty https_proxy falls
// through to HTTPS_PROXY rather than meaning "no proxy".
std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = env(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Matching ignores case, and a leading dot on an entry is dropped. An entry matches the host
// itself or any name ending in "." plus the entry: ".example.com" matches "example.com" and
// "a.example.com" but not "badexample.com".
bool bypasses_proxy(std::string_view host, std::string_view no_proxy) {
  const std::string lowered_host = ascii_lower(host);
  size_t start = 0;
  // Using <= lets the entry after the last comma be read; an empty entry, from ",," or a trailing
  // comma, matches nothing.
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string_view entry = no_proxy.substr(start, end - start);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty()) {
      const std::string name = ascii_lower(entry);
      if (lowered_host == name) return true;
      if (lowered_host.size() > name.size() && lowered_host.compare(lowered_host.size() - name.size(), name.size(), name) == 0 &&
          lowered_host[lowered_host.size() - name.size() - 1] == '.') {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string proxy_for(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  // no_proxy is checked first, so a listed host goes direct even when all_proxy is set.
  if (auto no_proxy = first_set(env, {"no_proxy", "NO_PROXY"}); no_proxy && bypasses_proxy(host, *no_proxy)) return "";
  std::optional<std::string> proxy;
  if (scheme == "https") proxy = first_set(env, {"https_proxy", "HTTPS_PROXY"});
  else if (scheme == "http") proxy = first_set(env, {"http_proxy"});
  // all_proxy is read only when no scheme-specific proxy is set.
  if (!proxy) proxy = first_set(env, {"all_proxy", "ALL_PROXY"});
  return proxy.value_or("");
}

}  // namespace orvane::platform
