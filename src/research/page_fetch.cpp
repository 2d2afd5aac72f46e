// research_fetch: one public page or document, every hop guarded, capped in
// size and time, answered as text.
#include "research/page_fetch.h"

#include "core/base64.h"
#include "core/caught.h"
#include "core/unicode.h"
#include "core/utf8_text.h"
#include "platform/clock.h"
#include "research/url_guard.h"

namespace orvane::research {
namespace {

using platform::BodyPlan;
using platform::HttpError;
using platform::HttpFailure;
using platform::HttpHead;
using platform::HttpRequest;
using platform::HttpResponse;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36";
constexpr const char* kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";
constexpr const char* kAcceptLanguage = "en-US,en;q=0.9";
constexpr const char* kTooLarge = "this file exceeds the 25 MB reader limit";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_redirect(const HttpHead& head) {
  const long s = head.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !head.redirect_url.empty();
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The type without parameters, or empty when the header is absent or not plain visible ASCII.
std::string clean_content_type(const std::optional<std::string>& raw) {
  if (!raw) return "";
  for (unsigned char c : *raw) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return "";
  }
  std::string_view value = *raw;
  value = value.substr(0, value.find(';'));
  return ascii_lower(trim_unicode(value));
}

json fetched_page(const std::string& final_url, const char* kind, const std::string& content_type, std::string body) {
  json page = json::object();
  page["final_url"] = final_url;
  page["kind"] = kind;
  page["content_type"] = content_type;
  page["body"] = std::move(body);
  return page;
}

Reply describe_failure(const HttpError& error) {
  switch (error.kind) {
    case HttpFailure::Transport: return make_error("fetch failed: " + error.text);
    case HttpFailure::Body: return make_error("could not read the page body: " + error.text);
    case HttpFailure::BodyTooLarge: return make_error(kTooLarge);
    case HttpFailure::ForbiddenHost: return make_error(kPrivateHost);
  }
  return make_error("fetch failed: " + error.text);
}

// Decides the reply from the final response.
Reply page_from(const HttpResponse& response, bool announced_too_large) {
  const HttpHead& head = response.head;
  if (!is_success(head.status)) {
    return make_error("the page answered HTTP " + std::to_string(head.status) +
                      " \u2014 the site may block readers or require login");
  }
  if (auto guarded = check_fetch_url(head.url); !guarded.ok()) return guarded.error();
  const std::string content_type = clean_content_type(head.content_type);
  if (announced_too_large) return make_error(kTooLarge);

  if (content_type == "application/pdf" || ends_with(ascii_lower(head.url), ".pdf")) {
    return fetched_page(head.url, "pdf", content_type, base64_encode(response.body));
  }
  const bool readable = content_type.empty() || content_type.find("html") != std::string::npos ||
                        content_type.find("text") != std::string::npos || content_type.find("xml") != std::string::npos;
  if (!readable) return make_error("this link is a " + content_type + " file, not a readable page");
  std::string text = utf8_lossy(response.body);
  if (trim_unicode(text).empty()) return make_error("the page body was empty");
  return fetched_page(head.url, "html", content_type, std::move(text));
}

}  // namespace

Reply fetch_page(std::string_view url, const platform::HttpClientFactory& make_client) {
  if (auto guarded = check_fetch_url(url); !guarded.ok()) return guarded.error();
  auto client = make_client();
  if (!client.ok()) return make_error("cannot build fetch client: " + client.error().message);

  const auto deadline = platform::steady_now() + kFetchTimeLimit;
  std::string target(trim_unicode(url));
  bool announced_too_large = false;
  HttpRequest request;
  request.user_agent = kUserAgent;
  request.headers = {{"Accept", kAccept}, {"Accept-Language", kAcceptLanguage}};
  request.deadline = deadline;
  request.max_body = kMaxBodyBytes;
  // Only a final, successful answer is worth its body; a redirect's or an
  // error page's body is never read, nor one announced over the limit.
  request.on_head = [&announced_too_large](const HttpHead& head) {
    if (is_redirect(head) || !is_success(head.status)) return BodyPlan::Skip;
    if (head.content_length && *head.content_length > kMaxBodyBytes) {
      announced_too_large = true;
      return BodyPlan::Skip;
    }
    return BodyPlan::Read;
  };

  for (int hop = 0;; ++hop) {
    request.url = target;
    auto outcome = (*client)->get(request);
    if (auto* error = std::get_if<HttpError>(&outcome)) return describe_failure(*error);
    auto& response = std::get<HttpResponse>(outcome);
    if (!is_redirect(response.head)) return page_from(response, announced_too_large);
    if (hop == kMaxRedirects) return make_error("fetch failed: too many redirects (more than 5)");
    // Every hop is guarded, not only the last: a redirect must not carry the
    // request to a host the first address could not name.
    if (auto guarded = check_fetch_url(response.head.redirect_url); !guarded.ok()) return guarded.error();
    target = response.head.redirect_url;
  }
}

Reply research_fetch(const platform::HostSeams& seams, std::string url) {
  auto outcome =
      caught([&make_client = seams.http.outside, &url] { return fetch_page(url, make_client); });
  if (!outcome.ok()) return make_error("fetch failed: " + outcome.error().message);
  return std::move(outcome).value();
}

}  // namespace orvane::research
