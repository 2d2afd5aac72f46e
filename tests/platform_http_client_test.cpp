// The HTTP seam's shared rules: which addresses a client for outside input
// refuses, and which proxy the environment names. The libcurl client itself is
// exercised end to end by the fetcher's and the updater's tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/curl/proxy_env.h"
#include "platform/net_address.h"

namespace orvane::platform {
namespace {

// --- The address check -------------------------------------------------------

sockaddr_storage address_of(const std::string& text, socklen_t& length) {
  // Zeroed, so the port, scope and padding bytes are all zero and only the address and family
  // differ between cases.
  sockaddr_storage storage{};
  // Both views alias the same storage; only the one matching the parsed family is filled in.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // IPv4 is tried first; inet_pton returns 1 only when the whole text is a valid address of that
  // family.
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof(sockaddr_in6);
  } else {
    // The storage still comes back, with family zero and the caller's length unchanged, so the
    // loop goes on.
    ADD_FAILURE() << "not an address: " << text;
  }
  return storage;
}

TEST(AddressIsForbidden, RefusesEveryAddressThatStaysLocal) {
  // Covers the unspecified, private, shared (100.64/10), loopback, link-local, multicast, reserved
  // and broadcast ranges; for IPv6 also mapped and compatible IPv4 (a mapped public address too),
  // fe80::/10 up to its top, site-local, unique-local, and NAT64 or 6to4 addresses carrying a
  // local IPv4 address.
  const std::vector<std::string> forbidden = {
      "0.0.0.0", "0.1.2.3", "10.0.0.1", "10.255.255.255", "100.64.0.1", "100.127.255.255", "127.0.0.1",
      "127.255.255.254", "169.254.169.254", "172.16.0.1", "172.31.255.255", "192.168.0.1", "224.0.0.1",
      "239.255.255.250", "240.0.0.1", "255.255.255.255",
      "::", "::1", "::ffff:127.0.0.1", "::ffff:8.8.8.8", "::127.0.0.1", "fe80::1", "febf::1", "fec0::1",
      "fc00::1", "fd12:3456::1", "ff02::1", "64:ff9b::7f00:1", "64:ff9b::a00:1", "2002:7f00:1::1", "2002:c0a8:101::1"};
  const std::vector<std::string> allowed = {"1.1.1.1",         "8.8.8.8",        "100.63.255.255", "100.128.0.0",
                                            "172.15.255.255",  "172.32.0.1",     "192.167.1.1",    "203.0.113.10",
                                            "223.255.255.255", "2001:4860:4860::8888", "2606:4700::1111",
                                            "64:ff9b::808:808", "2002:808:808::1"};
  for (const auto& text : forbidden) {
    socklen_t length = 0;
    auto storage = address_of(text, length);
    // The socket check and the text check must agree on every address.
    EXPECT_TRUE(address_is_forbidden(reinterpret_cast<sockaddr*>(&storage), length)) << text;
    EXPECT_TRUE(literal_is_forbidden(text)) << text;
  }
  for (const auto& text : allowed) {
    socklen_t length = 0;
    auto storage = address_of(text, length);
    EXPECT_FALSE(address_is_forbidden(reinterpret_cast<sockaddr*>(&storage), length)) << text;
    EXPECT_FALSE(literal_is_forbidden(text)) << text;
  }
}

TEST(AddressIsForbidden, RefusesOtherFamiliesAndReadsBracketsAndZones) {
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  // A family other than IPv4 or IPv6 is refused outright.
  EXPECT_TRUE(address_is_forbidden(reinterpret_cast<sockaddr*>(&local), sizeof local));
  EXPECT_TRUE(address_is_forbidden(nullptr, 0));
  socklen_t length = 0;
  auto storage = address_of("8.8.8.8", length);
  // Four bytes is shorter than a sockaddr_in, so the address cannot be read and is refused.
  EXPECT_TRUE(address_is_forbidden(reinterpret_cast<sockaddr*>(&storage), 4)) << "a cut-off address is no address";

  EXPECT_TRUE(literal_is_forbidden("[::1]"));
  // The zone after "%" is set aside and the address itself judged; brackets are read the same way.
  EXPECT_TRUE(literal_is_forbidden("fe80::1%eth0"));
  EXPECT_FALSE(literal_is_forbidden("[2001:db8::1]"));
  EXPECT_FALSE(literal_is_forbidden("example.com")) << "names are judged when resolved";
  // "127.1" is not in standard dotted form, so it is no literal here and is left to the check at
  // resolution.
  EXPECT_FALSE(literal_is_forbidden("127.1")) << "only the normal form is a literal here";
}

// --- Proxy choice --------------------------------------------------------------

TEST(ProxyFor, ReadsTheEnvironmentLikeCurl) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string scheme, host, expected;
  };
  // The scheme's lowercase variable comes first; HTTPS_PROXY counts but HTTP_PROXY never does; an
  // empty variable falls through to all_proxy; no_proxy "*" turns proxying off; its entries are
  // comma-separated, trimmed, case-insensitive, may start with a dot, and match only whole labels,
  // so "badexample.com" still goes through the proxy.
  const std::vector<Case> cases = {
      {{}, "https", "example.com", ""},
      {{{"https_proxy", "http://p:3128"}}, "https", "example.com", "http://p:3128"},
      {{{"HTTPS_PROXY", "http://big:3128"}}, "https", "example.com", "http://big:3128"},
      {{{"https_proxy", "http://p:3128"}}, "http", "example.com", ""},
      {{{"http_proxy", "http://p:3128"}}, "http", "example.com", "http://p:3128"},
      {{{"HTTP_PROXY", "http://evil:3128"}}, "http", "example.com", ""},
      {{{"ALL_PROXY", "socks5h://s:1080"}}, "http", "example.com", "socks5h://s:1080"},
      {{{"http_proxy", ""}, {"all_proxy", "http://all:1"}}, "http", "example.com", "http://all:1"},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, "http", "example.com", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "other.org, .Example.com"}}, "http", "www.example.com", ""},
      {{{"http_proxy", "http://p:1"}, {"NO_PROXY", "example.com"}}, "http", "example.com", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "http", "badexample.com", "http://p:1"},
  };
  for (const auto& c : cases) {
    // Stands in for the environment: an unset name gives nullopt, which is told apart from a set
    // but empty value.
    auto env = [&c](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(proxy_for(c.scheme, c.host, env), c.expected) << c.scheme << "://" << c.host;
  }
}

}  // namespace
}  // namespace orvane::platform
