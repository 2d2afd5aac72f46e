// The page bridge's protocol: the per-launch key, parsing the page's messages,
// the reply envelopes and the events held until the page has loaded.
#include "platform/bridge/page_bridge.h"

#include <sys/random.h>

#include <cstdio>
#include <memory>

#include "core/startup_trace.h"
#include "platform/bridge/bridge_script.h"

namespace orvane::platform::bridge {
namespace {

constexpr std::string_view kKeySlot = "@KEY@";

// The text of a string member, or nothing when it is missing or not a string.
std::optional<std::string> string_member(const json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The body of a single-quoted script string: quotes, backslashes and control
// characters escaped, everything else as it is.
std::string script_string_body(std::string_view text) {
  std::string body;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'' || c == '"') {
      body += '\\';
      body += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      body += escaped;
    } else {
      body += c;
    }
  }
  return body;
}

// The arguments are moved out, never copied: a copy recurses, and the router
// refuses over-deep arguments only once it has them.
Request request_of(json& message) {
  auto kind = string_member(message, "kind").value_or("");
  if (kind == "invoke") {
    if (auto command = string_member(message, "cmd")) {
      auto args = message.find("args");
      return InvokeRequest{std::move(*command), args != message.end() ? std::move(*args) : json::object()};
    }
  } else if (kind == "open") {
    if (auto url = string_member(message, "url")) return OpenRequest{std::move(*url)};
  } else if (kind == "os") {
    return PlatformRequest{};
  }
  return UnknownRequest{};
}

}  // namespace

std::string new_key() {
  unsigned char bytes[32];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

bool is_app_uri(std::string_view uri, std::string_view origin) {
  return uri == origin || (uri.starts_with(origin) && uri.substr(origin.size()).starts_with('/'));
}

std::string page_script(std::string_view key) {
  std::string script = kBridgeScriptTemplate;
  script.replace(script.find(kKeySlot), kKeySlot.size(), script_string_body(key));
  return script;
}

std::optional<Request> parse_message(std::string_view text, std::string_view key) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto given = string_member(message, "key");
  if (!given || *given != key) return std::nullopt;
  return request_of(message);
}

std::string reply_envelope(const Reply& reply) {
  json envelope = reply.ok() ? json{{"ok", true}, {"value", reply.value()}}
                             : json{{"ok", false},
                                    {"error", reply.error().message},
                                    {"code", error_code_name(reply.error().code)}};
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

PageBridge::PageBridge(std::string key, std::string origin, PageBridgeHandlers handlers)
    : key_(std::move(key)), origin_(std::move(origin)), handlers_(std::move(handlers)) {}

std::optional<Request> PageBridge::accept(std::string_view page_uri, std::string_view text) const {
  if (!is_app_uri(page_uri, origin_)) return std::nullopt;
  return parse_message(text, key_);
}

void PageBridge::serve(Request request, Answer answer) {
  if (auto* call = std::get_if<InvokeRequest>(&request)) {
    handlers_.invoke(call->command, std::move(call->args), [post = handlers_.post, answer](Reply result) {
      auto shared = std::make_shared<Reply>(std::move(result));
      post([answer, shared] {
        answer(reply_envelope(*shared));
        startup::mark(startup::Moment::FirstReply);
      });
    });
  } else if (auto* open = std::get_if<OpenRequest>(&request)) {
    answer(reply_envelope(handlers_.open_url(open->url)));
  } else if (std::holds_alternative<PlatformRequest>(request)) {
    answer(reply_envelope(make_error("the operating-system query is not enabled")));
  } else {
    answer(reply_envelope(make_error("unknown bridge request")));
  }
}

void PageBridge::emit(const std::string& event, const json& payload) {
  std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  handlers_.post([this, event, text = std::move(text)]() mutable { deliver(event, std::move(text)); });
}

void PageBridge::deliver(const std::string& event, std::string payload) {
  if (page_loaded_) {
    handlers_.dispatch(event, payload);
    return;
  }
  // Before the page's document (and with it the page script) exists, a call
  // would run in the old or empty document and be lost: keep the latest of
  // each event until the load finishes.
  for (auto& waiting : waiting_events_) {
    if (waiting.first == event) {
      waiting.second = std::move(payload);
      return;
    }
  }
  waiting_events_.emplace_back(event, std::move(payload));
}

void PageBridge::page_started() { page_loaded_ = false; }

void PageBridge::page_loaded() {
  page_loaded_ = true;
  auto waiting = std::move(waiting_events_);
  waiting_events_.clear();
  for (const auto& [event, payload] : waiting) handlers_.dispatch(event, payload);
}

}  // namespace orvane::platform::bridge
