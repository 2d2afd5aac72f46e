// The build's settings and the policies built from them: the deployment
// origins are chosen when the program is built (CMake cache entries), with the
// product's own as defaults, so tests can point them at local fakes.
#include "config/config.h"

#include <regex>

#ifndef ORVANE_BACKEND_ORIGIN
#define ORVANE_BACKEND_ORIGIN "https://backend.orvanebot.com"
#endif
#ifndef ORVANE_PRODUCT_API_ORIGIN
#define ORVANE_PRODUCT_API_ORIGIN "https://api.orvanebot.com"
#endif
#ifndef ORVANE_RELEASE_LISTING_URL
#define ORVANE_RELEASE_LISTING_URL "https://api.github.com/repos/orvanebot/orvane-bot/releases/latest"
#endif
#ifndef ORVANE_RELEASE_DOWNLOAD_ORIGIN
#define ORVANE_RELEASE_DOWNLOAD_ORIGIN "https://github.com"
#endif

namespace orvane::config {

std::string_view backend_origin() { return ORVANE_BACKEND_ORIGIN; }
std::string_view product_api_origin() { return ORVANE_PRODUCT_API_ORIGIN; }
std::string_view release_listing_url() { return ORVANE_RELEASE_LISTING_URL; }
std::string_view release_download_origin() { return ORVANE_RELEASE_DOWNLOAD_ORIGIN; }

std::string_view installer_suffix() {
#ifdef _WIN32
  return ".msi";
#else
  return ".deb";
#endif
}

bool url_may_open(std::string_view url) {
  static const std::regex pattern(kOpenPattern);
  return std::regex_search(url.begin(), url.end(), pattern, std::regex_constants::match_continuous);
}

namespace {
// The same origin with its scheme swapped ("https://x" -> "wss://x").
std::string with_scheme(std::string_view origin, std::string_view scheme) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return std::string(origin);
  return std::string(scheme) + std::string(origin.substr(sep));
}
}  // namespace

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "script-src 'self'";
  for (const auto& hash : script_hashes) script_src += " " + hash;

  // Held to tests/contract/connect_sources.json by both test suites: a
  // provider the page calls must be admitted here too.
  std::vector<std::string> connect = {
      "'self'",
      std::string(backend_origin()),
      with_scheme(backend_origin(), "wss"),
      "http://localhost:*",
      "http://127.0.0.1:*",
      "https://*.openai.com",
      "https://*.anthropic.com",
      "https://generativelanguage.googleapis.com",
      "https://api.groq.com",
      "https://openrouter.ai",
      "https://api.x.ai",
      "https://api.mistral.ai",
      "https://api.deepseek.com",
      "https://api.perplexity.ai",
      std::string(product_api_origin()),
      "wss://localhost:*",
      "ws://localhost:*",
      "ws://127.0.0.1:*",
  };
  std::string connect_src = "connect-src";
  for (const auto& source : connect) connect_src += " " + source;

  const std::string directives[] = {
      "default-src 'self'",
      script_src,
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      connect_src,
      "font-src 'self' data:",
      "object-src 'none'",
      "base-uri 'none'",
      "form-action 'none'",
      "frame-ancestors 'none'",
  };
  std::string policy;
  for (const auto& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy;
}

}  // namespace orvane::config
