// The fetcher's text guard on a URL: length, scheme and private host
// spellings, judged before any connection is made.
#include "research/url_guard.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "core/unicode.h"

namespace orvane::research {
namespace {

// A part of a dotted IPv4 host: digits with an optional leading "+", 0..255.
std::optional<int> ipv4_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 255) return std::nullopt;
  }
  return value;
}

std::optional<std::array<int, 4>> dotted_ipv4(std::string_view host) {
  std::array<int, 4> parts{};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    std::string_view piece = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    auto value = ipv4_part(piece);
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 4) return std::nullopt;
  return parts;
}

bool text_ipv4_is_private(const std::array<int, 4>& a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

Result<std::string> check_fetch_url(std::string_view url) {
  const std::string_view trimmed = trim_unicode(url);
  if (trimmed.empty() || trimmed.size() > 2048) return make_error("URL must be 1\u20132048 chars");

  const std::string lowered = to_lower_unicode(trimmed);
  size_t scheme_length = 0;
  if (lowered.rfind("http://", 0) == 0) scheme_length = 7;
  else if (lowered.rfind("https://", 0) == 0) scheme_length = 8;
  else return make_error("only http(s) URLs can be fetched");

  const std::string_view rest = trimmed.substr(scheme_length);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return make_error("URLs with credentials cannot be fetched");

  std::string_view host_text;
  if (!authority.empty() && authority.front() == '[') {
    std::string_view inside = authority.substr(1);
    host_text = inside.substr(0, inside.find(']'));
  } else {
    host_text = authority.substr(0, authority.rfind(':'));
  }
  const std::string host = to_lower_unicode(trim_unicode(host_text));
  if (host.empty()) return make_error("URL has no host");

  const std::string_view kLocalSuffix = ".localhost";
  if (host == "localhost" ||
      (host.size() >= kLocalSuffix.size() && host.compare(host.size() - kLocalSuffix.size(), kLocalSuffix.size(), kLocalSuffix) == 0)) {
    return make_error(kPrivateHost);
  }
  if (auto parts = dotted_ipv4(host)) {
    if (text_ipv4_is_private(*parts)) return make_error(kPrivateHost);
    return host;
  }
  if (host == "::" || host == "::1") return make_error(kPrivateHost);
  if (host.find_first_of(".:") == std::string::npos) return make_error(kPrivateHost);
  return host;
}

}  // namespace orvane::research
