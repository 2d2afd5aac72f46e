// The page bridge's protocol without a web view: which messages are refused
// without an answer, what an admitted one asks for, the reply envelope the page
// script reads, events held until the page has loaded, and the page script.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge/page_bridge.h"
#include "router/router.h"

namespace orvane::platform::bridge {
namespace {

constexpr const char* kKey = "0123abcd";
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kPage = "app://localhost/index.html";

std::string keyed(json message) {
  message["key"] = kKey;
  return message.dump();
}

// A bridge whose handlers record what reaches them; posted tasks wait in a
// queue until the test runs them, as the window thread would.
struct Harness {
  std::deque<std::function<void()>> posted;
  std::vector<std::pair<std::string, std::string>> dispatched;
  std::vector<std::pair<std::string, json>> invoked;
  std::vector<Resolver> resolvers;
  std::vector<std::string> opened;
  std::vector<std::string> answers;
  PageBridge bridge{kKey, kOrigin,
                    {.invoke = [this](const std::string& command, json args,
                                      Resolver resolve) {
                       invoked.emplace_back(command, std::move(args));
                       resolvers.push_back(std::move(resolve));
                     },
                     .open_url = [this](const std::string& url) -> Reply {
                       opened.push_back(url);
                       if (url.starts_with("https:")) return json(nullptr);
                       return make_error("the URL '" + url + "' is not allowed to be opened");
                     },
                     .dispatch = [this](const std::string& event,
                                        const std::string& payload) { dispatched.emplace_back(event, payload); },
                     .post = [this](std::function<void()> task) { posted.push_back(std::move(task)); }}};

  void run_posted() {
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      posted.pop_front();
      task();
    }
  }

  // Accepts `text` from the app's page and serves it, recording the answer.
  void send(const std::string& text) {
    auto request = bridge.accept(kPage, text);
    ASSERT_TRUE(request.has_value()) << text;
    bridge.serve(std::move(*request), [this](const std::string& envelope) { answers.push_back(envelope); });
  }
};

TEST(PageBridge, RefusesMessagesFromOtherPagesOrWithoutTheKey) {
  struct Case {
    const char* what;
    std::string page;
    std::string text;
  };
  const std::string good = keyed({{"kind", "os"}});
  const std::vector<Case> cases = {
      {"not JSON", kPage, "{\"key\":"},
      {"empty text (not a string message)", kPage, ""},
      {"a JSON array", kPage, json::array({kKey}).dump()},
      {"a JSON string", kPage, json(kKey).dump()},
      {"no key", kPage, json{{"kind", "os"}}.dump()},
      {"a key that is not a string", kPage, json{{"key", 123}, {"kind", "os"}}.dump()},
      {"a wrong key", kPage, json{{"key", "not-the-key"}, {"kind", "os"}}.dump()},
      {"the key's prefix", kPage, json{{"key", "0123"}, {"kind", "os"}}.dump()},
      {"the key with more after it", kPage, json{{"key", std::string(kKey) + "0"}, {"kind", "os"}}.dump()},
      {"another origin", "https://example.com/", good},
      {"an origin that only starts like the app's", "app://localhost.example/index.html", good},
      {"no page at all", "", good},
  };
  for (const auto& c : cases) EXPECT_FALSE(PageBridge(kKey, kOrigin, {}).accept(c.page, c.text)) << c.what;

  PageBridge bridge(kKey, kOrigin, {});
  for (const char* page : {kOrigin, kPage, "app://localhost/settings/"})
    EXPECT_TRUE(std::holds_alternative<PlatformRequest>(bridge.accept(page, good).value())) << page;
}

TEST(PageBridge, ReadsWhatAKeyedMessageAsksFor) {
  auto invoke = parse_message(keyed({{"kind", "invoke"}, {"cmd", "get_system_info"}, {"args", {{"a", 1}}}}), kKey);
  ASSERT_TRUE(std::holds_alternative<InvokeRequest>(invoke.value()));
  EXPECT_EQ(std::get<InvokeRequest>(*invoke).command, "get_system_info");
  EXPECT_EQ(std::get<InvokeRequest>(*invoke).args, (json{{"a", 1}}));

  // Arguments default to an empty object; given ones pass as they are.
  auto bare = parse_message(keyed({{"kind", "invoke"}, {"cmd", "x"}}), kKey);
  EXPECT_EQ(std::get<InvokeRequest>(bare.value()).args, json::object());
  auto listed = parse_message(keyed({{"kind", "invoke"}, {"cmd", "x"}, {"args", {1, 2}}}), kKey);
  EXPECT_EQ(std::get<InvokeRequest>(listed.value()).args, (json{1, 2}));

  auto open = parse_message(keyed({{"kind", "open"}, {"url", "https://example.com/"}}), kKey);
  EXPECT_EQ(std::get<OpenRequest>(open.value()).url, "https://example.com/");

  // Keyed but not understood: answered as unknown, never refused or thrown.
  for (const json& message : {json{{"kind", "invoke"}}, json{{"kind", "invoke"}, {"cmd", 5}},
                              json{{"kind", "open"}}, json{{"kind", "open"}, {"url", nullptr}},
                              json{{"kind", "reboot"}}, json{{"kind", 7}}, json::object()}) {
    auto request = parse_message(keyed(message), kKey);
    ASSERT_TRUE(request.has_value()) << message.dump();
    EXPECT_TRUE(std::holds_alternative<UnknownRequest>(*request)) << message.dump();
  }
}

TEST(PageBridge, ReplyEnvelopeIsWhatThePageScriptReads) {
  EXPECT_EQ(reply_envelope(json{{"b", 1}, {"a", "x"}}), R"({"ok":true,"value":{"b":1,"a":"x"}})");
  EXPECT_EQ(reply_envelope(json(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(make_error("The disk is full.")), R"({"ok":false,"error":"The disk is full.","code":"failed"})");
  // Bytes that are not UTF-8 (a file name, a process's output) are replaced
  // instead of failing the reply.
  EXPECT_EQ(reply_envelope(json("a\xff" "b")), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD" "b\"}");
  EXPECT_EQ(reply_envelope(make_error("bad \xc3")), "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD\",\"code\":\"failed\"}");
  // The failure's kind rides beside its sentence under the code's own name.
  for (const auto& [code, name] : kErrorCodes) {
    EXPECT_EQ(reply_envelope(make_error("No.", code)), R"({"ok":false,"error":"No.","code":")" + std::string(name) + "\"}")
        << name;
  }
}

TEST(PageBridge, ServesCommandsOnThePagesThreadAndItsOwnRequestsAtOnce) {
  Harness h;
  h.send(keyed({{"kind", "invoke"}, {"cmd", "get_system_info"}, {"args", {{"verbose", true}}}}));
  ASSERT_EQ(h.invoked.size(), 1u);
  EXPECT_EQ(h.invoked[0], (std::pair<std::string, json>{"get_system_info", {{"verbose", true}}}));
  EXPECT_TRUE(h.answers.empty());

  // The result may come on any thread: the answer waits for the page's thread.
  h.resolvers[0](json{{"os", "linux"}});
  EXPECT_TRUE(h.answers.empty());
  h.run_posted();
  EXPECT_EQ(h.answers, std::vector<std::string>{R"({"ok":true,"value":{"os":"linux"}})"});

  h.answers.clear();
  h.send(keyed({{"kind", "invoke"}, {"cmd", "missing"}}));
  h.resolvers[1](make_error("There is no command named 'missing'.", ErrorCode::UnknownCommand));
  h.run_posted();
  EXPECT_EQ(h.answers, std::vector<std::string>{R"({"ok":false,"error":"There is no command named 'missing'.","code":"unknown_command"})"});

  // The bridge's own requests are answered before `serve` returns.
  h.answers.clear();
  h.send(keyed({{"kind", "open"}, {"url", "https://example.com/"}}));
  h.send(keyed({{"kind", "open"}, {"url", "file:///etc/passwd"}}));
  h.send(keyed({{"kind", "os"}}));
  h.send(keyed({{"kind", "reboot"}}));
  EXPECT_TRUE(h.posted.empty());
  EXPECT_EQ(h.opened, (std::vector<std::string>{"https://example.com/", "file:///etc/passwd"}));
  EXPECT_EQ(h.answers, (std::vector<std::string>{
                           R"({"ok":true,"value":null})",
                           R"({"ok":false,"error":"the URL 'file:///etc/passwd' is not allowed to be opened","code":"failed"})",
                           R"({"ok":false,"error":"the operating-system query is not enabled","code":"failed"})",
                           R"({"ok":false,"error":"unknown bridge request","code":"failed"})",
                       }));
  EXPECT_EQ(h.invoked.size(), 2u);
}

Reply echo_path(std::string path) { return json(path); }

// The page's message reaches the router without a copy of its arguments (a
// copy of 100,000 levels overflows the stack); the router refuses the depth.
TEST(PageBridge, ArgumentsNestedTooDeepGetTheArgumentErrorNotACrash) {
  const Router router({command<&echo_path>("read_file", Mode::Sync, "path")});
  std::deque<std::function<void()>> posted;
  std::vector<std::string> answers;
  PageBridge bridge{kKey, kOrigin,
                    {.invoke = [&](const std::string& command, json args,
                                   Resolver resolve) { router.invoke(command, std::move(args), std::move(resolve)); },
                     .open_url = {},
                     .dispatch = {},
                     .post = [&](std::function<void()> task) { posted.push_back(std::move(task)); }}};
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& args : std::vector<std::string>{R"({"path":"a.txt"})", R"({"path":)" + deep + "}"}) {
    auto request = bridge.accept(kPage, R"({"key":")" + std::string(kKey) + R"(","kind":"invoke","cmd":"read_file","args":)" + args + "}");
    ASSERT_TRUE(request.has_value());
    bridge.serve(std::move(*request), [&](const std::string& envelope) { answers.push_back(envelope); });
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      posted.pop_front();
      task();
    }
  }
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"ok":true,"value":"a.txt"})",
                         R"({"ok":false,"error":"invalid args `path` for command `read_file`: nested more than 128 levels deep","code":"invalid_args"})",
                     }));
}

TEST(PageBridge, EventsWaitForThePageAndGoOutInOrderWithTheLatestPayload) {
  Harness h;
  h.bridge.emit("update-available", json{{"version", "1.1"}});
  h.bridge.emit("download-finished", json{{"path", "/tmp/a"}});
  h.bridge.emit("update-available", json{{"version", "1.2"}});
  // Delivery happens on the page's thread, and not before the page has loaded.
  EXPECT_EQ(h.posted.size(), 3u);
  h.run_posted();
  EXPECT_TRUE(h.dispatched.empty());

  h.bridge.page_loaded();
  using Sent = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(h.dispatched, (Sent{{"update-available", R"({"version":"1.2"})"},
                                {"download-finished", R"({"path":"/tmp/a"})"}}));

  // Once loaded, an event goes out as soon as its turn on the thread comes.
  h.dispatched.clear();
  h.bridge.emit("download-failed", json{{"file_name", "a\xff"}});
  EXPECT_TRUE(h.dispatched.empty());
  h.run_posted();
  EXPECT_EQ(h.dispatched, (Sent{{"download-failed", "{\"file_name\":\"a\xEF\xBF\xBD\"}"}}));

  // A new load holds events again; a second load finishing sends only those.
  h.dispatched.clear();
  h.bridge.page_started();
  h.bridge.emit("tray", json("show"));
  h.run_posted();
  EXPECT_TRUE(h.dispatched.empty());
  h.bridge.page_loaded();
  h.bridge.page_loaded();
  EXPECT_EQ(h.dispatched, (Sent{{"tray", R"("show")"}}));
}

TEST(PageBridge, PageScriptCarriesTheKeyAsAStringLiteral) {
  std::string key = new_key();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_NE(new_key(), key);

  std::string script = page_script(key);
  EXPECT_NE(script.find("var KEY = '" + key + "';"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_NE(script.find(std::string("window.webkit.messageHandlers.") + kChannel + ";"), std::string::npos);
  EXPECT_NE(script.find("'__orvaneDispatch'"), std::string::npos);
  EXPECT_NE(std::string(kDispatchCall).find("window.__orvaneDispatch("), std::string::npos);

  // Whatever the key holds stays inside the literal.
  std::string odd = page_script("a'b\\c\"d\ne\x01");
  EXPECT_NE(odd.find(R"(var KEY = 'a\'b\\c\"d\x0ae\x01';)"), std::string::npos);
}

}  // namespace
}  // namespace orvane::platform::bridge
