/// The bridge between the page and the host, apart from any web view: the
/// per-launch key, the page's messages and their reply envelopes, the page
/// script, and the events held until the page's document can take them. A
/// shell backend only carries the texts between its web view and this.
///
/// Threading: everything runs on the thread that owns the page (the window
/// thread), except `PageBridge::emit`, which any thread may call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/reply.h"

namespace orvane::platform::bridge {

/// The script-message channel the page script posts to.
inline constexpr const char* kChannel = "orvane";
/// What a backend runs in the page to deliver an event, with `event` and
/// `payload` (the payload's JSON text) bound as arguments.
inline constexpr const char* kDispatchCall = "window.__orvaneDispatch(event, payload);";
/// What a backend runs in the page to read the `accept` text of the file input
/// whose chooser is opening ("" when none was clicked).
inline constexpr const char* kFileAcceptCall = "window.__orvaneFileAccept()";

/// A fresh per-launch key: 64 hex digits from the OS random source.
std::string new_key();

/// Whether `uri` is the app's origin itself or a page under it.
bool is_app_uri(std::string_view uri, std::string_view origin);

/// The page script with `key` written in as a script string literal.
std::string page_script(std::string_view key);

struct InvokeRequest {
  std::string command;
  json args;
};
struct OpenRequest {
  std::string url;
};
/// The page's platform query; not enabled, so it is answered with an error.
struct PlatformRequest {};
/// A keyed message whose kind or fields are not understood.
struct UnknownRequest {};
using Request = std::variant<InvokeRequest, OpenRequest, PlatformRequest, UnknownRequest>;

/// Reads one message's JSON text. Nothing when it must get no answer at all:
/// not a JSON object, or without a string `key` equal to `key`.
std::optional<Request> parse_message(std::string_view text, std::string_view key);

/// The reply as the page script reads it: {"ok":true,"value":...} or
/// {"ok":false,"error":"...","code":"..."} (the code's name, see
/// `kErrorCodes`). Invalid UTF-8 is replaced, never thrown.
std::string reply_envelope(const Reply& reply);

struct PageBridgeHandlers {
  /// Runs a command; its resolver may be called on any thread.
  std::function<void(const std::string& command, json args, Resolver resolve)> invoke;
  /// Hands a link to the system's handler if the app allows it.
  std::function<Reply(const std::string& url)> open_url;
  /// Runs an event in the page (see `kDispatchCall`).
  std::function<void(const std::string& event, const std::string& payload)> dispatch;
  /// Queues a task on the page's thread; any thread may call it.
  std::function<void(std::function<void()>)> post;
};

class PageBridge {
 public:
  /// Takes the envelope text; called once, on the page's thread.
  using Answer = std::function<void(const std::string& envelope)>;

  PageBridge(std::string key, std::string origin, PageBridgeHandlers handlers);

  const std::string& key() const { return key_; }

  /// The request in a message from the page at `page_uri`; nothing when it is
  /// refused (another page, not an object, a missing or wrong key).
  std::optional<Request> accept(std::string_view page_uri, std::string_view text) const;

  /// Answers an accepted request: the bridge's own at once, a command once
  /// its result has come back to the page's thread.
  void serve(Request request, Answer answer);

  /// Sends an event to the page. Before the page's document has loaded, the
  /// latest payload of each event is held and sent in first-arrival order
  /// once it has.
  void emit(const std::string& event, const json& payload);

  /// The page's document started loading (events are held from now) or
  /// finished (held events go out).
  void page_started();
  void page_loaded();

 private:
  void deliver(const std::string& event, std::string payload);

  std::string key_;
  std::string origin_;
  PageBridgeHandlers handlers_;
  bool page_loaded_ = false;
  std::vector<std::pair<std::string, std::string>> waiting_events_;
};

}  // namespace orvane::platform::bridge
