// The address rule on POSIX: which IPv4 and IPv6 addresses reach this machine
// or its private networks.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/net_address.h"

namespace orvane::platform {
namespace {

bool ipv4_is_forbidden(const uint8_t* a) {
  return a[0] == 0                                  // this network, unspecified
         || a[0] == 10                              // private
         || (a[0] == 100 && (a[1] & 0xC0) == 64)    // shared address space 100.64/10
         || a[0] == 127                             // loopback
         || (a[0] == 169 && a[1] == 254)            // link-local
         || (a[0] == 172 && (a[1] & 0xF0) == 16)    // private 172.16/12
         || (a[0] == 192 && a[1] == 168)            // private
         || a[0] >= 224;                            // multicast, reserved, broadcast
}

bool ipv6_is_forbidden(const uint8_t* a) {
  static constexpr uint8_t kZero[16] = {};
  static constexpr uint8_t kNat64[12] = {0x00, 0x64, 0xff, 0x9b};
  if (std::memcmp(a, kZero, 15) == 0 && a[15] <= 1) return true;  // unspecified, loopback
  if (std::memcmp(a, kZero, 10) == 0 && a[10] == 0xff && a[11] == 0xff) return true;  // IPv4-mapped
  if (std::memcmp(a, kZero, 12) == 0) return true;  // IPv4-compatible (deprecated)
  if (a[0] == 0xff) return true;                    // multicast
  if (a[0] == 0xfe && (a[1] & 0xC0) == 0x80) return true;  // link-local
  if (a[0] == 0xfe && (a[1] & 0xC0) == 0xC0) return true;  // site-local (deprecated)
  if ((a[0] & 0xFE) == 0xfc) return true;                  // unique-local
  // Translated and tunnelled forms carry an IPv4 address that must pass too.
  if (std::memcmp(a, kNat64, 12) == 0) return ipv4_is_forbidden(a + 12);
  if (a[0] == 0x20 && a[1] == 0x02) return ipv4_is_forbidden(a + 2);
  return false;
}

}  // namespace

bool address_is_forbidden(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return true;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    return ipv4_is_forbidden(reinterpret_cast<const uint8_t*>(&v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    return ipv6_is_forbidden(v6.sin6_addr.s6_addr);
  }
  return true;
}

bool literal_is_forbidden(std::string_view text) {
  std::string literal(text);
  if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') literal = literal.substr(1, literal.size() - 2);
  // A zone ("fe80::1%eth0") does not change what the address is.
  if (auto zone = literal.find('%'); zone != std::string::npos) literal.resize(zone);
  uint8_t bytes[16];
  if (::inet_pton(AF_INET, literal.c_str(), bytes) == 1) return ipv4_is_forbidden(bytes);
  if (::inet_pton(AF_INET6, literal.c_str(), bytes) == 1) return ipv6_is_forbidden(bytes);
  return false;
}

}  // namespace orvane::platform
