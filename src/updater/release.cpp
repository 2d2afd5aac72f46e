/*
 * Looks up the latest release with one HTTP GET, reads the record into UpdateInfo, and renders
 * UpdateInfo and UpdateStatus as JSON for the page. fetch_latest_release sets a user agent, an
 * absolute deadline and a body cap, and its head callback asks for the body only on a 2xx answer.
 * Each failure becomes one fixed sentence, some followed by the transport's text, the status from
 * status_text, or unreadable_record's description of a body that is not JSON. From the record it
 * takes the tag without leading 'v's, the notes, the first asset link whose name ends in the
 * installer suffix, and the publish time, with fallbacks for the text fields.
 */
#include "updater/release.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"

namespace orvane::updater {
namespace {

constexpr const char* kUserAgent = "Orvane-Bot-Updater";
// A release record is a few kilobytes; this only bounds a misbehaving server.
constexpr uint64_t kMaxRecordBytes = 8 * 1024 * 1024;

// Reason phrases for the listed HTTP codes; any other number, such as 299 or 599, gives null,
// which status_text turns into the bare number.
const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string text_or(const json& record, const char* key, std::string fallback) {
  auto it = record.find(key);
  // A key that is missing or holds a non-string, such as a number or null, yields the fallback, so
  // get never meets the wrong type and a malformed field never throws.
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// Why an answer is no release record, in the user's words: the parser's own
// text ("[json.exception.parse_error.101] parse error at line 1...") says nothing to them.
std::string unreadable_record(std::string_view body) {
  // Leading whitespace is skipped; nothing left means an empty answer, and a first '<' is taken as
  // markup such as an HTML sign-in page.
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "the update server sent an empty answer";
  if (body[first] == '<') {
    return "the update server answered with a web page instead of release details (a proxy, a sign-in page or an "
           "outage can cause this)";
  }
  return "the update server's answer was not valid release details (it may have been cut short)";
}

}  // namespace

json to_json(const UpdateInfo& info) {
  json out = json::object();
  out["version"] = info.version;
  out["release_notes"] = info.release_notes;
  out["download_url"] = info.download_url;
  out["published_at"] = info.published_at;
  return out;
}

json to_json(const UpdateStatus& status) {
  json out = json::object();
  // The status shape always has checking and downloading false and progress zero; only available,
  // info and error vary, with an absent info or error written as null.
  out["checking"] = false;
  out["available"] = status.available;
  out["downloading"] = false;
  out["progress"] = 0.0;
  out["info"] = status.info ? to_json(*status.info) : json(nullptr);
  out["error"] = status.error ? json(*status.error) : json(nullptr);
  return out;
}

std::string status_text(long status) {
  const char* reason = reason_phrase(status);
  return reason ? std::to_string(status) + " " + reason : std::to_string(status);
}

Result<UpdateInfo> fetch_latest_release(const UpdaterSettings& settings) {
  // The listing is the program's own address, so loopback is no reason to refuse it.
  auto client = settings.make_client ? settings.make_client()
                                     : platform::make_http_client(platform::AddressRule::Any);
  if (!client.ok()) return make_error("Failed to fetch release: " + client.error().message);

  long final_status = 0;
  platform::HttpRequest request;
  request.url = settings.listing_url;
  request.user_agent = kUserAgent;
  // The deadline is a point on the steady clock, so with the 30-second default the request must be
  // done 30 seconds from here.
  request.deadline = platform::steady_now() + settings.time_limit;
  request.max_body = kMaxRecordBytes;
  // An error page's body is never read: only the status is reported.
  request.on_head = [&final_status](const platform::HttpHead& head) {
    final_status = head.status;
    // final_status is captured by reference so the code after get knows whether a head arrived and
    // what it said; a non-2xx head has its body skipped.
    return head.status >= 200 && head.status <= 299 ? platform::BodyPlan::Read : platform::BodyPlan::Skip;
  };
  auto outcome = (*client)->get(request);
  if (auto* failure = std::get_if<platform::HttpError>(&outcome)) {
    // Once a successful head has arrived, a lost or oversized body is a body
    // that could not be read as the record.
    if (final_status >= 200 && final_status <= 299) return make_error("Failed to parse response: " + failure->text);
    return make_error("Failed to fetch release: " + failure->text);
  }
  const auto& response = std::get<platform::HttpResponse>(outcome);
  // A skipped error answer still arrives as a response, and its status is named, e.g. 404 becomes
  // "404 Not Found".
  if (response.head.status < 200 || response.head.status > 299) {
    return make_error("GitHub API error: " + status_text(response.head.status));
  }

  // The third argument false makes the parser return a discarded value instead of throwing on
  // malformed text.
  json record = json::parse(response.body, nullptr, false);
  if (record.is_discarded()) return make_error("Failed to parse response: " + unreadable_record(response.body));

  UpdateInfo info;
  info.version = text_or(record, "tag_name", "unknown");
  // Strips every leading 'v': "v1.4.0" becomes "1.4.0", "vv2" becomes "2", and "v" alone becomes
  // empty because npos is capped at the size.
  info.version.erase(0, std::min(info.version.find_first_not_of('v'), info.version.size()));
  info.release_notes = text_or(record, "body", "No release notes available");

  auto assets = record.find("assets");
  // Without an assets array the record is refused, even though tag and notes were read.
  if (assets == record.end() || !assets->is_array()) return make_error("Invalid assets format");
  bool found = false;
  // The first asset whose name ends with the suffix wins, e.g. "app_1.4.0_amd64.deb" for ".deb";
  // non-objects and other names are skipped.
  for (const auto& asset : *assets) {
    if (!asset.is_object()) continue;
    auto name = asset.find("name");
    if (name == asset.end() || !name->is_string() || !ends_with(name->get<std::string>(), settings.installer_suffix)) {
      continue;
    }
    auto link = asset.find("browser_download_url");
    // A matching asset without a string link fails the whole lookup rather than falling through to
    // a later match.
    if (link == asset.end() || !link->is_string()) return make_error("Missing download URL");
    info.download_url = link->get<std::string>();
    found = true;
    break;
  }
  if (!found) return make_error("No " + settings.installer_suffix + " installer found");
  info.published_at = text_or(record, "published_at", "");
  return info;
}

}  // namespace orvane::updater
