/// The fetcher's guards. `check_fetch_url` judges a URL by its text alone;
/// `address_is_forbidden` judges the address a connection is about to use, so
/// names and alternative spellings that lead to a private host are caught too.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane::research {

inline constexpr const char* kPrivateHost = "private or local hosts cannot be fetched";

/// The URL's host (trimmed, lower-cased) or the refusal sentence.
Result<std::string> check_fetch_url(std::string_view url);

/// Whether connecting to `address` could reach this machine or its networks:
/// loopback, private, link-local, shared, unique-local, multicast, unspecified,
/// reserved, IPv4-mapped or -compatible, and IPv4 embedded by NAT64 or 6to4.
/// Anything but IPv4 and IPv6 is forbidden.
bool address_is_forbidden(const sockaddr* address, socklen_t length);

/// The same judgement for an address literal ("10.0.0.1", "::1"); false when
/// `text` is no literal (a name is judged when it is resolved).
bool literal_is_forbidden(std::string_view text);

}  // namespace orvane::research
