/// The HTTP seam: one GET per call, never following redirects, so the caller
/// guards every hop itself. A client made for outside input checks each
/// address it connects to (`AddressRule::PublicOnly`, platform/net_address.h);
/// clients of addresses fixed at build time (the release listing) skip that
/// check. `curl/` holds the libcurl backend; callers take an
/// `HttpClientFactory`, so tests inject answers and failures through a fake
/// (fake/fake_http_client.h) without a server.
///
/// Threading: a client is used by one thread at a time; `get` blocks, so call
/// it on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace orvane::platform {

/// What the server said before its body.
struct HttpHead {
  long status = 0;
  std::string url;           // the requested address in the client's normalised text form
  std::string redirect_url;  // absolute Location target, empty when there is none
  std::optional<std::string> content_type;  // first Content-Type value, raw
  std::optional<uint64_t> content_length;   // when announced as a plain number
};

/// After the head: read the body, or stop the exchange there.
enum class BodyPlan { Read, Skip };

struct HttpRequest {
  std::string url;
  std::string user_agent;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::steady_clock::time_point deadline;  // for the whole exchange, body included
  uint64_t max_body = 0;                           // more bytes than this fail with BodyTooLarge
  std::function<BodyPlan(const HttpHead&)> on_head;
};

struct HttpResponse {
  HttpHead head;
  std::string body;  // empty when the plan was Skip
};

enum class HttpFailure {
  Transport,       // no head arrived: connection, TLS, time limit, bad URL
  Body,            // the head arrived but the body did not
  BodyTooLarge,    // more than max_body bytes
  ForbiddenHost,   // every address offered was private or local
};

struct HttpError {
  HttpFailure kind;
  std::string text;  // the client's own wording
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Performs one GET of `request.url` without following redirects.
  virtual std::variant<HttpResponse, HttpError> get(const HttpRequest& request) = 0;
};

/// Which addresses a client may connect to.
enum class AddressRule {
  PublicOnly,  // outside input chooses the URL: private and local hosts are refused
  Any,         // the URL is the program's own (a build setting)
};

/// Makes one client; callers take this so tests can hand in a fake.
using HttpClientFactory = std::function<Result<std::unique_ptr<HttpClient>>()>;

/// A fresh client of the host OS for http and https (proxy from the
/// environment, system certificates); the error is the backend's text.
Result<std::unique_ptr<HttpClient>> make_http_client(AddressRule rule = AddressRule::PublicOnly);

/// A client that reaches this machine's loopback addresses only, never through
/// a proxy (local endpoints such as the browser's DevTools port).
Result<std::unique_ptr<HttpClient>> make_loopback_http_client();

}  // namespace orvane::platform
