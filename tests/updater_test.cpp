// The updater: version comparison, the release lookup against a loopback fake
// release server (records, assets, HTTP statuses, broken and stalled servers),
// the status payload, the two background checks with their events, and the
// installer link rule of download_and_install_update with a recording opener.
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>

#include "core/log.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"
#include "updater/version.h"

namespace orvane::updater {
namespace {

using orvane::testing::FakeHttpServer;

// --- Versions ----------------------------------------------------------------

TEST(Version, ComparesPartByPartAsNumbers) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.20", "0.1.19", true},   {"0.2.0", "0.1.19", true},    {"1.0.0", "0.1.19", true},
      {"0.1.100", "0.1.19", true},  {"0.1.19", "0.1.19", false},  {"0.1.2", "0.1.19", false},
      {"0.1.9", "0.1.19", false},   {"0.0.99", "0.1.19", false},  {"0.1.19.1", "0.1.19", true},
      {"0.1.19.0", "0.1.19", false}, {"0.2", "0.1.19", true},     {"0.1", "0.1.19", false},
      {"00.01.020", "0.1.19", true}, {"0.1.019", "0.1.19", false},
      {"0.1.99999999999999999999999", "0.1.19", true},  // past 64 bits, still a number
      // Not versions: never offered.
      {"unknown", "0.1.19", false}, {"", "0.1.19", false},          {"0.2.0-beta", "0.1.19", false},
      {"0.2.", "0.1.19", false},    {".0.2", "0.1.19", false},      {"0..2", "0.1.19", false},
      {"1.0 ", "0.1.19", false},    {"v1.0.0", "0.1.19", false},    {"\xd9\xa1.0", "0.1.19", false},
      {"latest", "0.1.19", false},
  };
  // The candidate is streamed so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate;
}

TEST(Version, ParsesOnlyDigitsBetweenSingleDots) {
  // Parts come back as text with leading zeros stripped, so "01" becomes "1" and "00" would become
  // "0". A sign anywhere gives an empty result.
  EXPECT_EQ(parse_version("0.01.100"), (std::vector<std::string>{"0", "1", "100"}));
  EXPECT_EQ(parse_version("7"), (std::vector<std::string>{"7"}));
  EXPECT_FALSE(parse_version("1.-2"));
  EXPECT_FALSE(parse_version("+1.2"));
}

// --- The release lookup against a fake release server ------------------------

constexpr const char* kLatest = "/repos/orvanebot/orvane-bot/releases/latest";

// Builds one asset entry in the release record's shape. The size does not appear in the lookup's
// output.
json deb_asset(const std::string& name, const std::string& link) {
  return {{"name", name}, {"browser_download_url", link}, {"size", 1234}};
}

// Starts from a fixed base record and lets fields add or overwrite keys, so a test states only the
// keys it cares about. Keys not given stay absent, which the missing-field cases rely on.
std::string release(json fields) {
  json record = {{"url", "https://api.example/releases/1"}, {"id", 1}, {"draft", false}};
  for (auto& [key, value] : fields.items()) record[key] = value;
  return record.dump();
}

// The link that every successful .deb case expects back.
const std::string kDeb = "https://github.com/orvanebot/orvane-bot/releases/download/v0.2.0/orvane-bot_0.2.0_amd64.deb";

// Serves the record a test names; every other path is a 404.
class ReleaseServer {
 public:
  // The handler runs on the fake server's thread, so answers_ is read under mutex_. An
  // unregistered target gets a 404 with a JSON message.
  ReleaseServer()
      : server_([this](const std::string& target, const std::string&) {
          std::lock_guard lock(mutex_);
          auto it = answers_.find(target);
          return it != answers_.end() ? it->second : FakeHttpServer::reply(404, "Not Found", R"({"message":"Not Found"})");
        }) {}

  /// Settings whose listing is `target` on this server, with a short time limit.
  UpdaterSettings settings(const std::string& target, FakeHttpServer::Answer answer) {
    {
      // The answer is registered under the lock, because the server may be serving another request
      // at the same moment.
      std::lock_guard lock(mutex_);
      answers_[target] = std::move(answer);
    }
    // Starts from the build's configured settings and changes only the listing, the suffix and the
    // time limit, so fields such as download_origin keep the build's values.
    UpdaterSettings s = configured_settings();
    s.listing_url = server_.url(target);
    s.installer_suffix = ".deb";
    // 1.5 s keeps the stall tests short, and their expected messages are matched against this
    // value.
    s.time_limit = std::chrono::milliseconds(1500);
    return s;
  }
  UpdaterSettings offering(const std::string& target, json fields) {
    return settings(target, FakeHttpServer::reply(200, "OK", release(std::move(fields))));
  }
  FakeHttpServer& server() { return server_; }

 private:
  std::mutex mutex_;
  std::map<std::string, FakeHttpServer::Answer> answers_;
  // Declared after mutex_ and answers_, so both exist before the server takes requests and are
  // destroyed after it.
  FakeHttpServer server_;
};

// The lookup's answer as one comparable text.
std::string lookup(const UpdaterSettings& settings) {
  // A success becomes the info's JSON and an error becomes "error: " plus its message, so both
  // compare in one EXPECT_EQ.
  auto info = fetch_latest_release(settings);
  return info.ok() ? to_json(*info).dump() : "error: " + info.error().message;
}

std::string info_text(const std::string& version, const std::string& notes, const std::string& link,
                      const std::string& published) {
  return json{{"version", version}, {"release_notes", notes}, {"download_url", link}, {"published_at", published}}
      .dump();
}

TEST(ReleaseLookup, ReadsTheRecordAndPicksTheFirstInstallerOfThePlatform) {
  ReleaseServer fake;
  // The order tests the pick. The upper-case .DEB, the entry with a numeric name and the bare
  // string are passed over, and of the two .deb entries only the first, kDeb, is chosen. So the
  // suffix match is case-sensitive, and malformed entries are skipped instead of failing the
  // lookup.
  const json assets = json::array({deb_asset("checksums.txt", "https://github.com/c.txt"),
                                   deb_asset("orvane-bot_0.2.0_amd64.DEB", "https://github.com/upper.DEB"),
                                   deb_asset("orvane-bot_0.2.0_x64.msi", "https://github.com/win.msi"),
                                   json{{"name", 42}, {"browser_download_url", "https://github.com/n.deb"}},
                                   "not an object",
                                   deb_asset("orvane-bot_0.2.0_amd64.deb", kDeb),
                                   deb_asset("second.deb", "https://github.com/second.deb")});
  struct Case {
    const char* name;
    json fields;
    std::string expected;
  };
  // Every leading v is stripped, so vv0.2.0 gives 0.2.0, while a v after other text stays. A
  // missing or non-text tag becomes "unknown", missing or non-text notes become the fallback
  // sentence, and a missing date becomes empty. An empty body stays empty. The first matching
  // asset decides: if it lacks a usable link, a later one is not used.
  const std::vector<Case> cases = {
      {"full record", {{"tag_name", "v0.2.0"}, {"body", "Faster.\n- Fix \u00e9"}, {"published_at", "2026-12-01T10:00:00Z"}, {"assets", assets}},
       info_text("0.2.0", "Faster.\n- Fix \u00e9", kDeb, "2026-12-01T10:00:00Z")},
      {"every leading v goes", {{"tag_name", "vv0.2.0"}, {"body", ""}, {"assets", assets}}, info_text("0.2.0", "", kDeb, "")},
      {"only leading v's go", {{"tag_name", "v0.2.0-v"}, {"assets", assets}},
       info_text("0.2.0-v", "No release notes available", kDeb, "")},
      {"no tag", {{"assets", assets}}, info_text("unknown", "No release notes available", kDeb, "")},
      {"tag not text", {{"tag_name", 2}, {"body", nullptr}, {"published_at", 5}, {"assets", assets}},
       info_text("unknown", "No release notes available", kDeb, "")},
      {"first .deb without a link", {{"tag_name", "v0.2.0"}, {"assets", json::array({json{{"name", "a.deb"}}, deb_asset("b.deb", kDeb)})}},
       "error: Missing download URL"},
      {"link not text", {{"tag_name", "v0.2.0"}, {"assets", json::array({json{{"name", "a.deb"}, {"browser_download_url", 7}}})}},
       "error: Missing download URL"},
      {"no assets", {{"tag_name", "v0.2.0"}, {"assets", json::array()}}, "error: No .deb installer found"},
      {"only other platforms", {{"tag_name", "v0.2.0"}, {"assets", json::array({deb_asset("x.msi", "https://github.com/x.msi")})}},
       "error: No .deb installer found"},
      {"assets an object", {{"tag_name", "v0.2.0"}, {"assets", json{{"name", "a.deb"}}}}, "error: Invalid assets format"},
      {"assets missing", {{"tag_name", "v0.2.0"}}, "error: Invalid assets format"},
  };
  // Each case gets its own path, so no case is served another case's answer.
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto target = "/case/" + std::to_string(i);
    EXPECT_EQ(lookup(fake.offering(target, cases[i].fields)), cases[i].expected) << cases[i].name;
  }
}

TEST(ReleaseLookup, TheSuffixFollowsThePlatformSetting) {
  ReleaseServer fake;
  const json fields = {{"tag_name", "v0.2.0"},
                       {"assets", json::array({deb_asset("a.deb", kDeb), deb_asset("a.msi", "https://github.com/a.msi")})}};
  // installer_suffix alone selects the asset, so .msi picks the msi link from a record that offers
  // both.
  UpdaterSettings windows = fake.offering(kLatest, fields);
  windows.installer_suffix = ".msi";
  EXPECT_EQ(lookup(windows), info_text("0.2.0", "No release notes available", "https://github.com/a.msi", ""));
  // Only the listing URL changes, keeping the .msi suffix, against a record that has only a .deb.
  windows.listing_url = fake.offering("/deb-only", {{"tag_name", "v1"}, {"assets", json::array({deb_asset("a.deb", kDeb)})}})
                            .listing_url;
  EXPECT_EQ(lookup(windows), "error: No .msi installer found");
}

TEST(ReleaseLookup, HttpFailuresAndBrokenBodiesEndInTheirTexts) {
  ReleaseServer fake;
  struct Case {
    FakeHttpServer::Answer answer;
    std::string expected;
  };
  // Builds an answer from raw head and body text, for replies that reply() cannot produce.
  auto with_body = [](std::string head, std::string body) {
    FakeHttpServer::Answer a;
    a.head = std::move(head);
    a.body = std::move(body);
    return a;
  };
  // Each status maps to its standard reason phrase, whatever text was sent; 599 has none, so only
  // the number shows. A 200 whose body is an array or a bare string parses but has no assets.
  const std::vector<Case> cases = {
      // The reason phrase is the canonical one, whatever the server wrote.
      {FakeHttpServer::reply(404, "Nope", R"({"message":"Not Found"})"), "GitHub API error: 404 Not Found"},
      {FakeHttpServer::reply(403, "rate limit exceeded", R"({"message":"API rate limit exceeded"})"),
       "GitHub API error: 403 Forbidden"},
      {FakeHttpServer::reply(500, "Oops", ""), "GitHub API error: 500 Internal Server Error"},
      {FakeHttpServer::reply(503, "", "down"), "GitHub API error: 503 Service Unavailable"},
      {FakeHttpServer::reply(429, "Slow down", ""), "GitHub API error: 429 Too Many Requests"},
      {FakeHttpServer::reply(301, "Moved", ""), "GitHub API error: 301 Moved Permanently"},
      {FakeHttpServer::reply(304, "Not Modified", ""), "GitHub API error: 304 Not Modified"},
      {FakeHttpServer::reply(599, "Whatever", ""), "GitHub API error: 599"},
      // What is wrong, in words a user can act on; never the parser's own text.
      {FakeHttpServer::reply(200, "OK", "\n  <html>rate limited</html>", "text/html"),
       "Failed to parse response: the update server answered with a web page instead of release details (a proxy, "
       "a sign-in page or an outage can cause this)"},
      {FakeHttpServer::reply(200, "OK", " \r\n"), "Failed to parse response: the update server sent an empty answer"},
      {FakeHttpServer::reply(200, "OK", R"({"tag_name": "v1", )"),
       "Failed to parse response: the update server's answer was not valid release details (it may have been cut short)"},
      {FakeHttpServer::reply(200, "OK", "[1, 2]"), "Invalid assets format"},
      {FakeHttpServer::reply(200, "OK", "\"v0.2.0\""), "Invalid assets format"},
      // A body cut short of its announced length.
      {with_body("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n", R"({"tag_name":)"),
       "Failed to parse response: the connection closed before the whole answer arrived"},
      // Not HTTP at all.
      {with_body("SSH-2.0-OpenSSH_9.2\r\n\r\n", ""),
       "Failed to fetch release: the server did not answer as a web server does"},
  };
  // Each case gets its own path, and the index is streamed so a failure names its case.
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string text = lookup(fake.settings("/status/" + std::to_string(i), cases[i].answer));
    EXPECT_EQ(text, "error: " + cases[i].expected) << i;
  }
}

TEST(ReleaseLookup, ADownServerAndAStalledServerEndInTheFetchError) {
  ReleaseServer fake;
  UpdaterSettings down = configured_settings();
  // closed_port gives a port with nothing listening, so the connection is refused at once.
  down.listing_url = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port()) + kLatest;
  EXPECT_EQ(lookup(down),
            "error: Failed to fetch release: could not connect to '127.0.0.1'; the server may be down or unreachable "
            "from here");

  // The limit is said in seconds (1.5 here), never in curl's milliseconds and bytes.
  const std::regex within("error: Failed to (fetch release|parse response): the (server did not answer|answer did not "
                          "finish arriving) within 1\\.[45] seconds \\(timed out\\)");
  // The server accepts the connection but sends nothing at all.
  FakeHttpServer::Answer silent;
  silent.stall_before_head = true;
  const std::string stalled = lookup(fake.settings("/stall", silent));
  // The regex allows 1.4 or 1.5 seconds and either phase; the rfind checks then pin the phase. No
  // head means a fetch error, and a head without its body means a parse error.
  EXPECT_TRUE(std::regex_match(stalled, within)) << stalled;
  // rfind from position 0 returning 0 means the text starts with the sentence.
  EXPECT_EQ(stalled.rfind("error: Failed to fetch release: the server did not answer", 0), 0u) << stalled;

  // The head arrives and says 200, then the body never does.
  FakeHttpServer::Answer half = FakeHttpServer::reply(200, "OK", release({{"tag_name", "v9"}}));
  half.stall_after_head = true;
  const std::string body_stalled = lookup(fake.settings("/stall-body", half));
  EXPECT_TRUE(std::regex_match(body_stalled, within)) << body_stalled;
  EXPECT_EQ(body_stalled.rfind("error: Failed to parse response: the answer did not finish arriving", 0), 0u)
      << body_stalled;
}

TEST(ReleaseLookup, SendsOneGetWithTheUpdaterUserAgent) {
  ReleaseServer fake;
  auto settings = fake.offering(kLatest, {{"tag_name", "v0.2.0"}, {"assets", json::array({deb_asset("a.deb", kDeb)})}});
  ASSERT_TRUE(fetch_latest_release(settings).ok());
  // Exactly one recorded request shows there is no retry or second request.
  const auto requests = fake.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind(std::string("GET ") + kLatest + " HTTP/1.1\r\n", 0), 0u) << requests[0];
  // \r\n on both sides makes only a whole header line with exactly this value match.
  EXPECT_NE(requests[0].find("\r\nUser-Agent: Orvane-Bot-Updater\r\n"), std::string::npos) << requests[0];
}

// --- The status and the checks ----------------------------------------------

TEST(UpdateStatusJson, KeysInOrderAndInfoOrError) {
  UpdateStatus found;
  found.available = true;
  found.info = UpdateInfo{"0.2.0", "Notes", kDeb, "2026-12-01T10:00:00Z"};
  // Every key appears, in a fixed order, with info and error as null when unset; progress is the
  // float 0.0.
  EXPECT_EQ(to_json(found).dump(),
            R"({"checking":false,"available":true,"downloading":false,"progress":0.0,"info":{"version":"0.2.0",)"
            R"("release_notes":"Notes","download_url":")" + kDeb + R"(","published_at":"2026-12-01T10:00:00Z"},"error":null})");
  UpdateStatus failed;
  failed.error = "GitHub API error: 403 Forbidden";
  EXPECT_EQ(to_json(failed).dump(),
            R"({"checking":false,"available":false,"downloading":false,"progress":0.0,"info":null,)"
            R"("error":"GitHub API error: 403 Forbidden"})");
}

TEST(CheckUpdate, AvailableOnlyForANewerVersion) {
  ReleaseServer fake;
  const json assets = json::array({deb_asset("a.deb", kDeb)});
  // The build's current version is 0.1.19, so 0.1.20 and 0.1.100 are offered while 0.1.2 and
  // 0.1.18 are not. A tag that is not a version still yields info without an error; it is just not
  // available.
  const std::pair<const char*, bool> cases[] = {
      {"v0.1.20", true}, {"vv0.2.0", true}, {"0.1.19", false}, {"v0.1.100", true},
      {"0.1.2", false},  {"v0.1.18", false}, {"nightly", false}, {"v0.2.0-rc.1", false},
  };
  for (const auto& [tag, available] : cases) {
    const auto status = check_update(fake.offering(std::string("/tag/") + tag, {{"tag_name", tag}, {"assets", assets}}));
    EXPECT_EQ(status.available, available) << tag;
    EXPECT_TRUE(status.info.has_value()) << tag;
    EXPECT_FALSE(status.error.has_value()) << tag;
  }
  // A record without a tag is reported as "unknown" and not offered.
  const auto untagged = check_update(fake.offering("/untagged", {{"assets", assets}}));
  ASSERT_TRUE(untagged.info);
  EXPECT_EQ(untagged.info->version, "unknown");
  EXPECT_FALSE(untagged.available);
}

TEST(CheckUpdate, LogsItsLinesAndTurnsAFailureIntoTheStatus) {
  ReleaseServer fake;
  // The filter enables orvane_desktop info lines and is reset to empty afterwards.
  log::set_filter("orvane_desktop=info");
  ::testing::internal::CaptureStderr();
  // The 403 comes with an empty object body, so the error sentence comes from the status alone.
  const auto status = check_update(fake.settings("/forbidden", FakeHttpServer::reply(403, "Forbidden", "{}")));
  const std::string out = ::testing::internal::GetCapturedStderr();
  log::set_filter("");
  EXPECT_FALSE(status.available);
  EXPECT_FALSE(status.info);
  EXPECT_EQ(status.error, "GitHub API error: 403 Forbidden");
  const auto checking = out.find("INFO orvane_desktop::updater] Checking for updates...\n");
  const auto version = out.find("INFO orvane_desktop::updater] Current version: 0.1.19\n");
  const auto failed = out.find("ERROR orvane_desktop::updater] Failed to fetch latest release: GitHub API error: 403 Forbidden\n");
  ASSERT_NE(checking, std::string::npos) << out;
  ASSERT_NE(version, std::string::npos) << out;
  ASSERT_NE(failed, std::string::npos) << out;
  // The three lines must appear in this order: checking, the current version, then the failure.
  EXPECT_LT(checking, version);
  EXPECT_LT(version, failed);
}

// Events sent from any thread, with a bounded wait for the next one.
class Events {
 public:
  // The emitter may be called from a background thread, so each event is appended under the mutex
  // and waiters are woken.
  EmitFn emitter() {
    return [this](const std::string& event, const json& payload) {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(event, payload);
      changed_.notify_all();
    };
  }
  // Waits up to 20 seconds for at least count events and returns whatever has arrived, which is
  // fewer on timeout; callers check the size.
  std::vector<std::pair<std::string, json>> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sent_.size() >= count; });
    return sent_;
  }
  std::vector<std::pair<std::string, json>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> sent_;
};

// An equal version and a server error send no event and never log "Update available!". A newer
// release sends exactly one update-available event, and its payload equals the returned status.
TEST(BackgroundChecks, TheStartUpCheckSpeaksOnlyOfANewerRelease) {
  ReleaseServer fake;
  const json assets = json::array({deb_asset("a.deb", kDeb)});
  log::set_filter("orvane_desktop=info");
  ::testing::internal::CaptureStderr();
  Events quiet;
  run_startup_check(fake.offering("/same", {{"tag_name", "v0.1.19"}, {"assets", assets}}), quiet.emitter());
  run_startup_check(fake.settings("/broken", FakeHttpServer::reply(500, "x", "")), quiet.emitter());
  const std::string quiet_log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(quiet.sent().empty());
  EXPECT_EQ(quiet_log.find("Update available!"), std::string::npos);

  ::testing::internal::CaptureStderr();
  Events loud;
  const auto newer = fake.offering("/newer", {{"tag_name", "v0.2.0"}, {"assets", assets}});
  const auto status = run_startup_check(newer, loud.emitter());
  const std::string loud_log = ::testing::internal::GetCapturedStderr();
  log::set_filter("");
  ASSERT_EQ(loud.sent().size(), 1u);
  EXPECT_EQ(loud.sent()[0].first, "update-available");
  EXPECT_EQ(loud.sent()[0].second, to_json(status));
  EXPECT_EQ(loud.sent()[0].second["info"]["version"], "0.2.0");
  EXPECT_NE(loud_log.find("INFO orvane_desktop] Update available!\n"), std::string::npos) << loud_log;

  // Started in the background, after its wait.
  Events later;
  // startup_update_check returns at once and checks after a 50 ms wait on another thread, so the
  // event is awaited.
  startup_update_check(newer, later.emitter(), std::chrono::milliseconds(50));
  const auto sent = later.wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "update-available");
}

// The tray check sends update-status every time, even for an equal version or a 404. error is null
// unless the fetch failed.
TEST(BackgroundChecks, TheTrayCheckAlwaysAnswersWithUpdateStatus) {
  ReleaseServer fake;
  const json assets = json::array({deb_asset("a.deb", kDeb)});
  struct Case {
    UpdaterSettings settings;
    bool available;
    const char* error;
  };
  const std::vector<Case> cases = {
      {fake.offering("/newer", {{"tag_name", "v0.2.0"}, {"assets", assets}}), true, nullptr},
      {fake.offering("/same", {{"tag_name", "v0.1.19"}, {"assets", assets}}), false, nullptr},
      {fake.settings("/missing", FakeHttpServer::reply(404, "x", "")), false, "GitHub API error: 404 Not Found"},
  };
  for (const auto& c : cases) {
    // A fresh Events per case, so one case's event is never counted for another.
    Events events;
    tray_update_check(c.settings, events.emitter());
    const auto sent = events.wait_for(1);
    ASSERT_EQ(sent.size(), 1u) << c.settings.listing_url;
    EXPECT_EQ(sent[0].first, "update-status");
    EXPECT_EQ(sent[0].second["available"], c.available);
    EXPECT_EQ(sent[0].second["error"], c.error ? json(c.error) : json(nullptr));
  }
}

// --- Opening the installer link ----------------------------------------------

TEST(InstallerLink, OnlyHttpsOnTheReleaseHost) {
  // A link is allowed only when it starts with the exact origin followed by a slash. A port, a
  // user part, a longer host, whitespace, a newline or a backslash all fail, as do upper-case
  // schemes, other schemes and the empty string.
  const std::pair<const char*, bool> cases[] = {
      {"https://github.com/orvanebot/orvane-bot/releases/download/v0.2.0/a.deb", true},
      {"https://github.com/x", true},
      {"https://github.com/", true},
      {"https://github.com", false},
      {"http://github.com/a.deb", false},
      {"HTTPS://github.com/a.deb", false},
      {"https://github.com.evil.example/a.deb", false},
      {"https://github.com@evil.example/a.deb", false},
      {"https://github.com:8443/a.deb", false},
      {"https://evil.example/github.com/a.deb", false},
      {"https://github.com/a b.deb", false},
      {"https://github.com/a\n.deb", false},
      {"https://github.com/\\\\evil.example/a.deb", false},
      {"file:///tmp/a.deb", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  // The url is streamed so a failure names its case.
  for (const auto& [url, allowed] : cases) EXPECT_EQ(installer_link_allowed(url, "https://github.com"), allowed) << url;
  // The origin itself must be https.
  EXPECT_FALSE(installer_link_allowed("http://127.0.0.1:8080/a.deb", "http://127.0.0.1:8080"));
}

// Records every link it is asked to open, even when it fails, so tests see each attempt. failure,
// when set, becomes the returned error.
class RecordingOpener : public platform::UrlOpener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  Status open(const std::string& url) override {
    opened.push_back(url);
    if (failure) return make_error(*failure);
    return ok_status();
  }
};

TEST(DownloadAndInstall, OpensOnlyAnAllowedLinkAndReportsFailures) {
  ReleaseServer fake;
  // Every case allows github.com as the origin, whatever the build sets.
  auto offering_link = [&fake](const std::string& target, const std::string& link) {
    auto s = fake.offering(target, {{"tag_name", "v0.2.0"}, {"assets", json::array({deb_asset("a.deb", link)})}});
    s.download_origin = "https://github.com";
    return s;
  };
  struct Case {
    UpdaterSettings settings;
    std::optional<std::string> opener_failure;
    std::string reply;  // "null" or the error sentence
    std::vector<std::string> opened;
  };
  // A reply of "null" means success. A disallowed link fails before the opener is called, so
  // nothing is opened. An opener failure shows the link was tried, and its message gets the
  // "failed to open: " prefix. A fetch error comes back as its own message.
  std::vector<Case> cases = {
      {offering_link("/good", kDeb), std::nullopt, "null", {kDeb}},
      {offering_link("/elsewhere", "https://evil.example/a.deb"), std::nullopt,
       "failed to open: the installer link is not an https link on github.com", {}},
      {offering_link("/plain", "http://github.com/a.deb"), std::nullopt,
       "failed to open: the installer link is not an https link on github.com", {}},
      {offering_link("/file", "file:///etc/passwd.deb"), std::nullopt,
       "failed to open: the installer link is not an https link on github.com", {}},
      {offering_link("/no-handler", kDeb), "no application is registered for https links",
       "failed to open: no application is registered for https links", {kDeb}},
      {fake.settings("/gone", FakeHttpServer::reply(404, "x", "")), std::nullopt, "GitHub API error: 404 Not Found", {}},
  };
  // Only a newer numeric version installs; any other tag (none at all: "unknown")
  // answers the up-to-date sentence and opens nothing.
  const json assets = json::array({deb_asset("a.deb", kDeb)});
  // 100,000 v's strip down to an empty tag, which is not a version, and nullopt leaves the tag out
  // entirely.
  const std::vector<std::optional<std::string>> not_newer = {"1.0.0-rc1", "", std::string(100'000, 'v'), "v0.1.19",
                                                             "0.1.2",     "nightly", std::nullopt};
  for (const auto& tag : not_newer) {
    json fields = {{"assets", assets}};
    if (tag) fields["tag_name"] = *tag;
    // Each not-newer tag gets a distinct path, named by the case count at that point.
    auto s = fake.offering("/not-newer/" + std::to_string(cases.size()), fields);
    s.download_origin = "https://github.com";
    cases.push_back({s, std::nullopt, "You are running the latest version", {}});
  }
  for (const auto& c : cases) {
    // A fresh opener per case, so opened lists only this case's attempts.
    RecordingOpener opener;
    opener.failure = c.opener_failure;
    auto reply = download_and_install_with(c.settings, opener);
    EXPECT_EQ(reply.ok() ? reply->dump() : reply.error().message, c.reply) << c.settings.listing_url;
    EXPECT_EQ(opener.opened, c.opened) << c.settings.listing_url;
  }
}

// --- The commands through the real router -------------------------------------

TEST(UpdaterCommands, AnswerThroughTheRouterWithTheBuildsSettings) {
  // TempHome keeps the driver's HOME and data folder out of the user's own, and run_invoke
  // inherits the changed environment.
  orvane::testing::TempHome home;
  const auto version = orvane::testing::run_invoke("get_app_version");
  EXPECT_EQ(version.exit_code, 0);
  // The output is JSON, so the version arrives quoted; run_program has already dropped the final
  // newline.
  EXPECT_EQ(version.out, "\"0.1.19\"");

  // A dead proxy keeps the build's release listing off the network: the check
  // still succeeds, carrying the failure as its error.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port());
  // Every proxy variable points at the closed port, and all_proxy and no_proxy are removed, so no
  // inherited setting routes around the dead proxy.
  const std::map<std::string, std::optional<std::string>> offline = {
      {"https_proxy", proxy}, {"HTTPS_PROXY", proxy}, {"http_proxy", proxy}, {"all_proxy", std::nullopt},
      {"ALL_PROXY", std::nullopt}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}};
  // check_for_updates exits 0 even when the fetch fails; the failure is carried in the status as
  // error.
  const auto check = orvane::testing::run_invoke("check_for_updates", std::nullopt, offline);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const json status = json::parse(check.out, nullptr, false);
  ASSERT_TRUE(status.is_object()) << check.out;
  EXPECT_EQ(status["available"], false);
  EXPECT_TRUE(status["info"].is_null());
  EXPECT_EQ(status["error"].get<std::string>().rfind("Failed to fetch release: ", 0), 0u) << check.out;

  // download_and_install_update instead exits 1 and prints the error sentence itself.
  const auto install = orvane::testing::run_invoke("download_and_install_update", std::nullopt, offline);
  EXPECT_EQ(install.exit_code, 1);
  EXPECT_EQ(install.out.rfind("Failed to fetch release: ", 0), 0u) << install.out;
}

}  // namespace
}  // namespace orvane::updater
