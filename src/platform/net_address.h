/// The address rule of HTTP clients that outside input points somewhere:
/// whether an address could reach this machine or its networks. Judged on the
/// address a connection is about to use, so names and alternative spellings
/// that lead to a private host are caught too.
#pragma once

#include <sys/socket.h>

#include <string_view>

namespace orvane::platform {

/// Whether connecting to `address` could reach this machine or its networks:
/// loopback, private, link-local, shared, unique-local, multicast, unspecified,
/// reserved, IPv4-mapped or -compatible, and IPv4 embedded by NAT64 or 6to4.
/// Anything but IPv4 and IPv6 is forbidden.
bool address_is_forbidden(const sockaddr* address, socklen_t length);

/// The same judgement for an address literal ("10.0.0.1", "::1"); false when
/// `text` is no literal (a name is judged when it is resolved).
bool literal_is_forbidden(std::string_view text);

}  // namespace orvane::platform
