// The browser commands against Debian's real Chromium through the real router
// (orvane-invoke): launch on the isolated profile, reuse, status, the profile's
// size, the DevTools origin rule, and the refusal for the user's own profiles.
// Runs alone: it owns port 9222 while it runs.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "browser/devtools_probe.h"
#include "platform/loopback_tcp.h"
#include "router/router.h"
#include "support/stub_listener.h"
#include "support/test_env.h"

namespace orvane::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ends the browser the test started, whatever the test's outcome.
struct BrowserGroup {
  int pid = 0;
  ~BrowserGroup() {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100 && browser::devtools_port_open(9222); ++i) std::this_thread::sleep_for(50ms);
    ::kill(-pid, SIGKILL);
  }
};

std::string http_get(uint16_t port, const std::string& path, const std::string& extra_headers = "") {
  auto answer = platform::loopback_exchange(
      port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_headers + "\r\n",
      platform::LoopbackLimits{}, [](std::string_view bytes) { return bytes.find("\r\n\r\n") != std::string_view::npos; });
  return answer.ok() ? *answer : "";
}

// The status line of a WebSocket opening handshake sent from `origin`.
std::string handshake_from(const std::string& ws_path, const std::string& origin) {
  std::string head = http_get(9222, ws_path,
                              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " + origin + "\r\n");
  return head.substr(0, head.find("\r\n"));
}

TEST(RealChromium, LaunchReuseStatusAndTheAllowedOrigin) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium package is needed";
  ASSERT_FALSE(browser::devtools_port_open(9222)) << "something already listens on 9222";
  TempHome home;
  BrowserGroup group;

  auto launched = run_invoke("browser_launch", R"({"url":null})");
  ASSERT_EQ(launched.exit_code, 0) << launched.out << launched.err;
  json reply = json::parse(launched.out);
  EXPECT_EQ(reply["port"], 9222);
  group.pid = reply["pid"].get<int>();
  ASSERT_GT(group.pid, 0);

  auto again = run_invoke("browser_launch", R"({"url":"https://example.com/"})");
  EXPECT_EQ(again.out, R"({"port":9222,"pid":0})");
  // The check the page makes before it drives the browser: the one this app started.
  EXPECT_TRUE(fs::exists(home.app_data() / "devtools-endpoint-9222"));
  auto checked = run_invoke("browser_check_endpoint", R"({"port":9222})");
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "true");

  auto status = run_invoke("browser_status");
  ASSERT_EQ(status.exit_code, 0) << status.out;
  json state = json::parse(status.out);
  EXPECT_EQ(state["running"], true);
  EXPECT_EQ(state["port"], 9222);
  ASSERT_TRUE(state["version"].is_string()) << status.out;
  EXPECT_NE(state["version"].get<std::string>().find("Chrome/"), std::string::npos) << status.out;

  // The start page is the first tab.
  std::string list = http_get(9222, "/json/list");
  EXPECT_NE(list.find("\"url\": \"about:blank\""), std::string::npos) << list;

  // Only the page's own origin may open a DevTools socket.
  std::string version = http_get(9222, "/json/version");
  const size_t at = version.find("ws://127.0.0.1:9222");
  ASSERT_NE(at, std::string::npos) << version;
  const std::string ws_path = version.substr(at + 19, version.find('"', at) - at - 19);
  EXPECT_NE(handshake_from(ws_path, "app://localhost").find(" 101"), std::string::npos);
  EXPECT_NE(handshake_from(ws_path, "http://evil.example").find(" 403"), std::string::npos);

  // The profile lives in the app-data folder and has content now.
  EXPECT_TRUE(fs::is_directory(home.app_data() / "browser-profile"));
  auto size = run_invoke("browser_profile_size");
  ASSERT_EQ(size.exit_code, 0) << size.out;
  EXPECT_GT(std::stoull(size.out), 0u);
}

TEST(RealChromium, AnotherDevtoolsListenerOnThePortIsRefused) {
  ASSERT_FALSE(browser::devtools_port_open(9222)) << "something already listens on 9222";
  TempHome home;
  const std::string sentence =
      "127.0.0.1:9222 is answered by a browser or program that this app did not start, so the agent will not drive "
      "it. Close that program and retry.";
  StubListener rogue(devtools_version_answer("Chrome/999.0 (rogue)", "/devtools/browser/rogue", 9222), 9222);
  ASSERT_TRUE(rogue.bound());
  for (int pass = 0; pass < 2; ++pass) {
    auto launched = run_invoke("browser_launch", R"({"url":null})");
    EXPECT_EQ(launched.exit_code, 1);
    EXPECT_EQ(launched.out, sentence);
    auto checked = run_invoke("browser_check_endpoint", R"({"port":9222})");
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_EQ(checked.out, sentence);
    // A record left by an earlier run names another browser target.
    fs::create_directories(home.app_data());
    std::ofstream(home.app_data() / "devtools-endpoint-9222") << "9222\n/devtools/browser/earlier\n";
  }
  // Port probes that send nothing, and version requests: nothing else reached it.
  for (const auto& request : rogue.requests()) {
    if (!request.empty()) EXPECT_EQ(request.rfind("GET /json/version ", 0), 0u) << request;
  }
}

TEST(RealChromium, OwnProfilesAreRefusedAtOnceByNewBrowsers) {
  TempHome home;
  auto version = run_program({"/usr/bin/chromium", "--version"});
  const size_t space = version.out.find(' ');
  ASSERT_NE(space, std::string::npos) << version.out;
  const int major = std::stoi(version.out.substr(space + 1));
  if (major < 136) GTEST_SKIP() << "this Chromium still allows remote debugging on the user's data folder";
  const auto started = std::chrono::steady_clock::now();
  auto reply = run_invoke("browser_launch_profile", R"({"profileDirectory":"Default"})");
  EXPECT_EQ(reply.exit_code, 1);
  EXPECT_EQ(reply.out, "This browser (version " + std::to_string(major) +
                           ") refuses remote control of your own Chrome profiles, so profile 'Default' cannot be "
                           "opened for the agent. Continue in the isolated Orvane profile instead.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(browser::devtools_port_open(9223));
}

}  // namespace
}  // namespace orvane::testing
