// The libcurl backend of the HTTP seam. One easy handle per client,
// so hops to the same server reuse their connection. Every socket curl opens
// for a direct connection passes `address_is_forbidden` first: that is where
// names, alternative address spellings and redirects meet the address that
// would really be reached, before a single packet leaves. Through a proxy the
// target's name is resolved here first and refused when any address it has
// here is forbidden.
//
// libcurl is looked up on the first client made (curl_api.h), so a start that
// makes no request never loads it.
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "core/unicode.h"
#include "platform/clock.h"
#include "platform/curl/curl_api.h"
#include "platform/curl/proxy_env.h"
#include "platform/http_client.h"
#include "platform/net_address.h"

namespace orvane::platform {
namespace {

constexpr const char* kForbiddenAddress = "the address is private or local";

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A time limit as people say it: "15 seconds", "1.5 seconds", "1 second".
std::string seconds_text(int64_t ms) {
  const int64_t tenths = std::max<int64_t>(1, (ms + 50) / 100);
  const std::string number =
      tenths % 10 == 0 ? std::to_string(tenths / 10) : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  return number + (tenths == 10 ? " second" : " seconds");
}

// What went wrong, in the user's words: curl's own texts speak of its
// internals ("Operation timed out after 15000 milliseconds with 0 bytes
// received"). Codes without a plain wording keep curl's text.
std::string failure_words(CURLcode rc, const std::string& curl_text, const std::string& host, bool via_proxy,
                          bool head_arrived, int64_t limit_ms) {
  const std::string quoted = "'" + host + "'";
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return head_arrived ? "the answer did not finish arriving within " + seconds_text(limit_ms) + " (timed out)"
                          : "the server did not answer within " + seconds_text(limit_ms) + " (timed out)";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the address " + quoted + " could not be found; check it and the internet connection";
    case CURLE_COULDNT_RESOLVE_PROXY: return "the proxy server could not be found; check the proxy settings";
    case CURLE_COULDNT_CONNECT:
      return via_proxy ? "could not connect to the proxy server; check the proxy settings"
                       : "could not connect to " + quoted + "; the server may be down or unreachable from here";
    case CURLE_SSL_CONNECT_ERROR: return "a secure connection to " + quoted + " could not be set up";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return "the security certificate of " + quoted + " could not be verified";
    case CURLE_GOT_NOTHING: return "the server closed the connection without answering";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "the connection to " + quoted + " broke off";
    case CURLE_PARTIAL_FILE: return "the connection closed before the whole answer arrived";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return "the server did not answer as a web server does";
    default: return curl_text;
  }
}

// A parsed URL in curl's own normal form; owns the CURLU handle.
class Url {
 public:
  explicit Url(const CurlApi& curl) : curl_(curl), handle_(curl.url()) {}
  ~Url() { curl_.url_cleanup(handle_); }
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  /// Sets (or, when relative, resolves against the current one) `text`; error is curl's text.
  std::optional<std::string> set(const std::string& text, unsigned flags) {
    if (handle_ == nullptr) return "out of memory";
    CURLUcode rc = curl_.url_set(handle_, CURLUPART_URL, text.c_str(), flags);
    if (rc != CURLUE_OK) return std::string(curl_.url_strerror(rc));
    return std::nullopt;
  }
  std::string part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_.url_get(handle_, which, &value, 0) != CURLUE_OK || value == nullptr) return "";
    std::string out(value);
    curl_.free(value);
    return out;
  }

 private:
  const CurlApi& curl_;
  CURLU* handle_;
};

// Which addresses a client may connect to.
// Public: outside input chooses the URL, private and local hosts are refused.
// Any: the URL is the program's own (a build setting), every address is allowed.
enum class Reach { Public, Any, LoopbackOnly };

bool is_loopback(const sockaddr* address, socklen_t length) {
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

// State of one exchange, shared with curl's callbacks.
struct Exchange {
  const HttpRequest* request = nullptr;
  const CurlApi* curl = nullptr;
  CURL* easy = nullptr;
  Reach reach = Reach::Public;
  bool via_proxy = false;
  bool refused_address = false;

  // The head being read; reset by every status line until a final one ends.
  HttpHead head;
  std::optional<std::string> location;
  bool chunked = false;
  bool head_done = false;
  bool skipped = false;

  std::string body;
  bool too_large = false;
};

curl_socket_t open_socket(void* data, curlsocktype purpose, curl_sockaddr* address) {
  auto* exchange = static_cast<Exchange*>(data);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (exchange->reach == Reach::LoopbackOnly) {
    if (!is_loopback(&address->addr, address->addrlen)) {
      exchange->refused_address = true;
      return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }
  // Through a proxy the socket reaches the proxy the user configured; the
  // target's own address is the proxy's to find.
  if (exchange->reach == Reach::Public && !exchange->via_proxy && address_is_forbidden(&address->addr, address->addrlen)) {
    exchange->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Whether `host` resolves here to any address a direct connection would refuse.
// Through a proxy the proxy makes the connection, so a name is looked up here
// first; a name this machine cannot resolve is left to the proxy.
bool resolves_to_forbidden(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool forbidden = false;
  for (const addrinfo* at = found; at != nullptr && !forbidden; at = at->ai_next) {
    forbidden = address_is_forbidden(at->ai_addr, at->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return forbidden;
}

// Resolves a Location value against the address it came from, like a browser would.
std::string resolve_location(const CurlApi& curl, const std::string& base, const std::string& location) {
  Url url(curl);
  if (url.set(base, 0)) return "";
  if (url.set(location, CURLU_URLENCODE | CURLU_ALLOW_SPACE)) return "";
  return url.part(CURLUPART_URL);
}

void finish_head(Exchange& exchange) {
  if (exchange.location && exchange.head.status >= 300 && exchange.head.status < 400) {
    exchange.head.redirect_url = resolve_location(*exchange.curl, exchange.head.url, *exchange.location);
  }
  // A chunked body's length is not announced, whatever Content-Length says.
  if (exchange.chunked) exchange.head.content_length.reset();
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (exchange->head_done) return length;  // trailers
  std::string_view line(data, length);

  if (line.rfind("HTTP/", 0) == 0) {
    const std::string url = exchange->head.url;
    exchange->head = HttpHead{};
    exchange->head.url = url;
    exchange->location.reset();
    exchange->chunked = false;
    return length;
  }
  if (trim_http_space(line).empty()) {
    long status = 0;
    exchange->curl->easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;  // an interim answer; the real one follows
    exchange->head.status = status;
    finish_head(*exchange);
    exchange->head_done = true;
    if (exchange->request->on_head && exchange->request->on_head(exchange->head) == BodyPlan::Skip) {
      exchange->skipped = true;
      return 0;  // stops the transfer before any body byte is read
    }
    return length;
  }

  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string name = ascii_lower(trim_http_space(line.substr(0, colon)));
  const std::string_view value = trim_http_space(line.substr(colon + 1));
  if (name == "content-type" && !exchange->head.content_type) {
    exchange->head.content_type = std::string(value);
  } else if (name == "content-length" && !exchange->head.content_length) {
    if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      uint64_t number = 0;
      for (char c : value) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
      }
      exchange->head.content_length = number;
    }
  } else if (name == "location" && !exchange->location) {
    exchange->location = std::string(value);
  } else if (name == "transfer-encoding" && ascii_lower(value).find("chunked") != std::string::npos) {
    exchange->chunked = true;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (exchange->body.size() + length > exchange->request->max_body) {
    exchange->too_large = true;
    return 0;
  }
  exchange->body.append(data, length);
  return length;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(const CurlApi& curl, CURL* easy, Reach reach) : curl_(curl), easy_(easy), reach_(reach) {}
  ~CurlHttpClient() override { curl_.easy_cleanup(easy_); }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  std::variant<HttpResponse, HttpError> get(const HttpRequest& request) override {
    Url url(curl_);
    if (auto bad = url.set(request.url, 0)) return HttpError{HttpFailure::Transport, *bad};
    const std::string scheme = url.part(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return HttpError{HttpFailure::Transport, "unsupported URL scheme"};
    std::string host = url.part(CURLUPART_HOST);
    // curl has already turned spellings such as 0x7f.1 into 127.0.0.1 here.
    if (reach_ == Reach::Public && literal_is_forbidden(host)) {
      return HttpError{HttpFailure::ForbiddenHost, kForbiddenAddress};
    }
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);

    Exchange exchange;
    exchange.request = &request;
    exchange.curl = &curl_;
    exchange.easy = easy_;
    exchange.reach = reach_;
    exchange.head.url = url.part(CURLUPART_URL);
    const std::string proxy = reach_ != Reach::LoopbackOnly ? proxy_for(scheme, host, process_env) : std::string();
    exchange.via_proxy = !proxy.empty();
    if (reach_ == Reach::Public && exchange.via_proxy && resolves_to_forbidden(host)) return HttpError{HttpFailure::ForbiddenHost, kForbiddenAddress};

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_.slist_append(headers, (name + ": " + value).c_str());
    char error_text[CURL_ERROR_SIZE] = {};
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - steady_now());

    curl_.easy_reset(easy_);
    curl_.easy_setopt(easy_, CURLOPT_URL, exchange.head.url.c_str());
    curl_.easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_.easy_setopt(easy_, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_.easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
    curl_.easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, remaining.count())));
    curl_.easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
    curl_.easy_setopt(easy_, CURLOPT_NOPROXY, "");
    curl_.easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_.easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_.easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, &exchange);
    curl_.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &on_header);
    curl_.easy_setopt(easy_, CURLOPT_HEADERDATA, &exchange);
    curl_.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &on_body);
    curl_.easy_setopt(easy_, CURLOPT_WRITEDATA, &exchange);
    curl_.easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode rc = curl_.easy_perform(easy_);
    curl_.easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
    curl_.easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_.slist_free_all(headers);

    if (rc == CURLE_OK && exchange.head_done) return HttpResponse{std::move(exchange.head), std::move(exchange.body)};
    if (exchange.skipped) return HttpResponse{std::move(exchange.head), {}};
    if (exchange.too_large) return HttpError{HttpFailure::BodyTooLarge, "body over the size limit"};
    std::string text = failure_words(rc, error_text[0] != '\0' ? std::string(error_text) : std::string(curl_.easy_strerror(rc)),
                                     host, exchange.via_proxy, exchange.head_done, remaining.count());
    if (rc == CURLE_OK) text = "the server sent no response head";
    if (exchange.head_done) return HttpError{HttpFailure::Body, text};
    if (exchange.refused_address) return HttpError{HttpFailure::ForbiddenHost, kForbiddenAddress};
    return HttpError{HttpFailure::Transport, text};
  }

 private:
  const CurlApi& curl_;
  CURL* easy_;
  Reach reach_;
};

Result<std::unique_ptr<HttpClient>> make_client(Reach reach) {
  const auto& curl = system_curl_api();
  if (!curl.ok()) return curl.error();
  CURL* easy = curl->easy_init();
  if (easy == nullptr) return make_error("could not create a curl handle");
  return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(*curl, easy, reach));
}

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(AddressRule rule) {
  return make_client(rule == AddressRule::Any ? Reach::Any : Reach::Public);
}

Result<std::unique_ptr<HttpClient>> make_loopback_http_client() { return make_client(Reach::LoopbackOnly); }

}  // namespace orvane::platform
