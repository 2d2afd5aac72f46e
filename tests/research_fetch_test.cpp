// The page fetcher: the URL guard as a table, the fetch
// logic against a scripted client (failure injection), and real fetches from a
// test host in a network namespace this test creates. The product has no
// bypass: the namespace gives the test host a public address (203.0.113.10)
// and puts canaries on private ones, so a refusal that failed would show.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "platform/fake/fake_http_client.h"
#include "research/page_fetch.h"
#include "research/url_guard.h"
#include "support/test_env.h"

extern char** environ;

namespace orvane::research {
namespace {

using platform::HttpClient;
using platform::HttpError;
using platform::HttpFailure;
using platform::HttpHead;
using platform::fake::HttpScript;

constexpr const char* kPrivate = "private or local hosts cannot be fetched";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36";

std::string guard(std::string_view url) {
  auto host = check_fetch_url(url);
  return host.ok() ? "host " + *host : host.error().message;
}

// --- The text guard ----------------------------------------------------------

TEST(CheckFetchUrl, JudgesTheTextInOrder) {
  const std::string prefix = "http://example.com/";
  const std::string at_limit = prefix + std::string(2048 - prefix.size(), 'a');
  struct Case {
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "URL must be 1\u20132048 chars"},
      {" \u3000\t", "URL must be 1\u20132048 chars"},
      {at_limit, "host example.com"},
      {at_limit + "a", "URL must be 1\u20132048 chars"},
      {"\u00a0 https://example.com/x \n", "host example.com"},
      {"ftp://example.com/", "only http(s) URLs can be fetched"},
      {"javascript:alert(1)", "only http(s) URLs can be fetched"},
      {"http:/example.com", "only http(s) URLs can be fetched"},
      {"HTTP://Example.COM/Path", "host example.com"},
      {"http://user:secret@example.com/", "URLs with credentials cannot be fetched"},
      {"http://@example.com/", "URLs with credentials cannot be fetched"},
      {"http://example.com/mail@home", "host example.com"},
      {"http://example.com?to=a@b", "host example.com"},
      {"http:///path", "URL has no host"},
      {"http://:8080/", "URL has no host"},
      {"http://[]/", "URL has no host"},
      {"http://example.com:8080/", "host example.com"},
      {"http://localhost/", kPrivate},
      {"http://localhost:3000/", kPrivate},
      {"http://LocalHost./", "host localhost."},
      {"http://dev.localhost/", kPrivate},
      {"http://127.0.0.1/", kPrivate},
      {"http://10.1.2.3/", kPrivate},
      {"http://172.20.0.1/", kPrivate},
      {"http://172.16.0.1/", kPrivate},
      {"http://172.31.255.255/", kPrivate},
      {"http://192.168.1.10/", kPrivate},
      {"http://169.254.169.254/latest", kPrivate},
      {"http://0.0.0.0/", kPrivate},
      {"http://[::1]:8080/", kPrivate},
      {"http://[::]/", kPrivate},
      {"http://intranet/", kPrivate},
      {"http://intranet:8080/", kPrivate},
      {"http://2130706433/", kPrivate},
      {"http://010.1.2.3/", kPrivate},
      {"http://+10.1.2.3/", kPrivate},
      {"http://172.32.0.1/", "host 172.32.0.1"},
      {"http://172.15.0.1/", "host 172.15.0.1"},
      {"http://8.8.8.8/", "host 8.8.8.8"},
      {"http://[fe80::1]/", "host fe80::1"},
      {"http://1.2.3/", "host 1.2.3"},
      {"http://256.1.1.1/", "host 256.1.1.1"},
      {"http://-10.1.2.3/", "host -10.1.2.3"},
      // The text rules let these through; the address check stops them.
      {"http://127.1/", "host 127.1"},
      {"http://[::ffff:127.0.0.1]/", "host ::ffff:127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(guard(c.url), c.expected) << c.url;
}

// --- Fetch logic against a scripted client -----------------------------------

HttpHead head(long status, std::optional<std::string> type = "text/html", std::string redirect = "") {
  HttpHead h;
  h.status = status;
  h.content_type = std::move(type);
  h.redirect_url = std::move(redirect);
  return h;
}

std::string outcome(const Reply& reply) { return reply.ok() ? reply->dump() : reply.error().message; }

TEST(FetchPage, SendsTheFixedRequestWithOneDeadlineForAllHops) {
  HttpScript script;
  script.pages["https://a.example/start"] = {head(301, "text/html", "https://b.example/page"), "", {}};
  script.pages["https://b.example/page"] = {head(200), "<p>hi</p>", {}};
  const auto before = std::chrono::steady_clock::now();
  auto reply = fetch_page("  https://a.example/start ", script.factory());
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->dump(),
            R"({"final_url":"https://b.example/page","kind":"html","content_type":"text/html","body":"<p>hi</p>"})");
  ASSERT_EQ(script.seen.size(), 2u);
  const auto& first = script.seen[0];
  EXPECT_EQ(first.url, "https://a.example/start");
  EXPECT_EQ(first.user_agent, kUserAgent);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"}};
  EXPECT_EQ(first.headers, headers);
  EXPECT_EQ(first.max_body, 26'214'400u);
  EXPECT_GE(first.deadline, before + std::chrono::seconds(15));
  EXPECT_LE(first.deadline, std::chrono::steady_clock::now() + std::chrono::seconds(15));
  EXPECT_EQ(script.seen[1].deadline, first.deadline) << "the time limit covers the whole exchange";
}

TEST(FetchPage, GuardsEveryRedirectTargetBeforeRequestingIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1/admin", kPrivate},
      {"http://metadata/", kPrivate},
      {"file:///etc/passwd", "only http(s) URLs can be fetched"},
      {"http://u:p@b.example/", "URLs with credentials cannot be fetched"},
  };
  for (const auto& [target, sentence] : cases) {
    HttpScript script;
    script.pages["https://a.example/"] = {head(302, "text/html", target), "", {}};
    script.pages[target] = {head(200), "must not be fetched", {}};
    EXPECT_EQ(outcome(fetch_page("https://a.example/", script.factory())), sentence) << target;
    EXPECT_EQ(script.seen.size(), 1u) << target;
  }
}

TEST(FetchPage, TurnsClientFailuresIntoSentences) {
  const std::vector<std::pair<HttpError, std::string>> cases = {
      {{HttpFailure::Transport, "the server did not answer within 15 seconds (timed out)"},
       "fetch failed: the server did not answer within 15 seconds (timed out)"},
      {{HttpFailure::Body, "transfer closed with 10 bytes remaining to read"},
       "could not read the page body: transfer closed with 10 bytes remaining to read"},
      {{HttpFailure::BodyTooLarge, "too large"}, "this file exceeds the 25 MB reader limit"},
      {{HttpFailure::ForbiddenHost, "whatever"}, kPrivate},
  };
  for (const auto& [error, sentence] : cases) {
    HttpScript script;
    script.pages["https://a.example/"] = {head(200), "", error};
    EXPECT_EQ(outcome(fetch_page("https://a.example/", script.factory())), sentence);
  }
  auto no_client = [] { return Result<std::unique_ptr<HttpClient>>(make_error("out of memory")); };
  EXPECT_EQ(outcome(fetch_page("https://a.example/", no_client)), "cannot build fetch client: out of memory");
  EXPECT_EQ(outcome(fetch_page("https://localhost/", no_client)), kPrivate) << "the guard comes first";
}

TEST(FetchPage, JudgesStatusThenSizeThenKind) {
  struct Case {
    HttpHead head;
    std::string sentence;
  };
  auto announced = [](HttpHead h, uint64_t length) {
    h.content_length = length;
    return h;
  };
  const std::vector<Case> cases = {
      {announced(head(404), 26'214'401), "the page answered HTTP 404 \u2014 the site may block readers or require login"},
      {head(302), "the page answered HTTP 302 \u2014 the site may block readers or require login"},
      {head(304, "text/html", "https://b.example/"),
       "the page answered HTTP 304 \u2014 the site may block readers or require login"},
      {announced(head(200, "image/png"), 26'214'401), "this file exceeds the 25 MB reader limit"},
      {head(200, "image/png"), "this link is a image/png file, not a readable page"},
  };
  for (const auto& c : cases) {
    HttpScript script;
    script.pages["https://a.example/"] = {c.head, "<p>body</p>", {}};
    EXPECT_EQ(outcome(fetch_page("https://a.example/", script.factory())), c.sentence);
    EXPECT_EQ(script.seen.size(), 1u);
  }
}

// --- Real fetches from a test host in a network namespace --------------------

// The test's own network: lo carries 203.0.113.10 (the public test host) and
// private canaries, /etc/hosts names them. Started once, killed at the end.
class TestNetwork {
 public:
  TestNetwork() {
    dir_ = ::testing::TempDir() + "orvane-netns-XXXXXX";
    if (::mkdtemp(dir_.data()) == nullptr) {
      failure_ = "mkdtemp failed";
      return;
    }
    // mixed.test has a private and a public address: only the public one may be used.
    std::ofstream(dir_ + "/hosts") << "127.0.0.1 localhost localhost.\n203.0.113.10 public.test\n"
                                      "127.0.0.1 sneaky.test\n10.0.0.10 inside.test\n10.0.0.10 mixed.test\n"
                                      "203.0.113.10 mixed.test\n169.254.169.254 metadata.test\n";
    const std::string script =
        "ip link set lo up && ip addr add 203.0.113.10/32 dev lo && ip addr add 10.0.0.10/32 dev lo && "
        "ip addr add 100.64.0.10/32 dev lo && mount --bind \"$1\" /etc/hosts && exec python3 \"$2\"";
    std::vector<std::string> args = {"/usr/bin/unshare", "--net", "--mount", "--", "/bin/sh", "-c", script, "sh",
                                     dir_ + "/hosts", std::string(ORVANE_SOURCE_DIR) + "/tests/support/research_fetch_server.py"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      failure_ = "pipe failed";
      return;
    }
    const std::string err_path = dir_ + "/server.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      failure_ = std::string("cannot start unshare: ") + std::strerror(rc);
      pid_ = -1;
      return;
    }
    std::string said;
    pollfd fd{out[0], POLLIN, 0};
    while (said.find("ready\n") == std::string::npos && ::poll(&fd, 1, 20000) > 0) {
      char buffer[256];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (said.find("ready\n") == std::string::npos) {
      std::ifstream err(err_path);
      std::string text, line;
      while (std::getline(err, line)) text += line + "\n";
      failure_ = "the test network did not come up (these tests need root for unshare --net --mount): " + text;
    }
  }

  ~TestNetwork() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& failure() const { return failure_; }

  /// Runs `argv` inside the test network with no proxy set, unless `proxy_env` sets one.
  testing::InvokeResult run(std::vector<std::string> argv,
                            const std::map<std::string, std::string>& proxy_env = {}) const {
    std::vector<std::string> full = {"/usr/bin/nsenter", "--net=/proc/" + std::to_string(pid_) + "/ns/net",
                                     "--mount=/proc/" + std::to_string(pid_) + "/ns/mnt", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::map<std::string, std::optional<std::string>> env;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env[name] = std::nullopt;
    }
    for (const auto& [name, value] : proxy_env) env[name] = value;
    return testing::run_program(full, env);
  }

  testing::InvokeResult fetch(const std::string& url, const std::map<std::string, std::string>& proxy_env = {}) const {
    return run({ORVANE_INVOKE_PATH, "research_fetch", json{{"url", url}}.dump()}, proxy_env);
  }

 private:
  std::string dir_;
  std::string failure_;
  pid_t pid_ = -1;
};

class RealFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { network_ = new TestNetwork(); }
  static void TearDownTestSuite() {
    delete network_;
    network_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(network_->failure().empty()) << network_->failure(); }

  static const TestNetwork& net() { return *network_; }

  // The reply, or the sentence with "error: " before it.
  static std::string fetch(const std::string& url, const std::map<std::string, std::string>& proxy_env = {}) {
    auto result = net().fetch(url, proxy_env);
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << url << ": " << result.err;
    return result.exit_code == 0 ? result.out : "error: " + result.out;
  }

  static TestNetwork* network_;
};
TestNetwork* RealFetch::network_ = nullptr;

std::string page_json(const std::string& final_url, const std::string& kind, const std::string& type, const std::string& body) {
  json page = json::object();
  page["final_url"] = final_url;
  page["kind"] = kind;
  page["content_type"] = type;
  page["body"] = body;
  return page.dump();
}

TEST_F(RealFetch, AnswersPagesAndDocuments) {
  const std::string host = "http://203.0.113.10";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {host + "/page", page_json(host + "/page", "html", "text/html", "<html><body>Hello reader</body></html>")},
      {"HTTP://203.0.113.10/page", page_json(host + "/page", "html", "text/html", "<html><body>Hello reader</body></html>")},
      {"http://public.test/page", page_json("http://public.test/page", "html", "text/html", "<html><body>Hello reader</body></html>")},
      {"http://mixed.test/no-type", page_json("http://mixed.test/no-type", "html", "", "plain words")},
      {host + "/typed", page_json(host + "/typed", "html", "text/html", "<p>typed</p>")},
      {host + "/odd-type", page_json(host + "/odd-type", "html", "", "odd")},
      {host + "/no-type", page_json(host + "/no-type", "html", "", "plain words")},
      {host + "/invalid-utf8",
       page_json(host + "/invalid-utf8", "html", "text/plain", "caf\u00e9 \ufffd \ufffd end \ufffd\ufffd\ufffd!")},
      {host + "/doc.pdf", page_json(host + "/doc.pdf", "pdf", "application/pdf", "JVBERi0xLjQK//4AAWJpbmFyeSB0YWls")},
      {host + "/report.PDF",
       page_json(host + "/report.PDF", "pdf", "application/octet-stream", "JVBERi0xLjQK//4AAWJpbmFyeSB0YWls")},
      {host + "/redirect?to=/page", page_json(host + "/page", "html", "text/html", "<html><body>Hello reader</body></html>")},
      {host + "/redirect?status=308&to=http://public.test/doc.pdf",
       page_json("http://public.test/doc.pdf", "pdf", "application/pdf", "JVBERi0xLjQK//4AAWJpbmFyeSB0YWls")},
      {host + "/chain/5", page_json(host + "/chain/0", "html", "text/plain", "end of chain")},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(fetch(url), expected) << url;
}

TEST_F(RealFetch, RefusesPagesItCannotRead) {
  const std::string host = "http://203.0.113.10";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {host + "/blank", "the page body was empty"},
      {host + "/image", "this link is a image/png file, not a readable page"},
      {host + "/missing", "the page answered HTTP 404 \u2014 the site may block readers or require login"},
      {host + "/chain/6", "fetch failed: too many redirects (more than 5)"},
      {host + "/redirect?to=ftp://203.0.113.10/", "only http(s) URLs can be fetched"},
      {host + "/redirect?to=http://u:p@203.0.113.10/page", "URLs with credentials cannot be fetched"},
      {host + "/over-limit", "this file exceeds the 25 MB reader limit"},
      // Only the head is sent: waiting for its body would end in a time-out instead.
      {host + "/over-limit-announced", "this file exceeds the 25 MB reader limit"},
  };
  for (const auto& [url, sentence] : cases) EXPECT_EQ(fetch(url), "error: " + sentence) << url;

  // What went wrong in the user's words, not curl's.
  EXPECT_EQ(fetch(host + ":81/"),
            "error: fetch failed: could not connect to '203.0.113.10'; the server may be down or unreachable from here");
  EXPECT_EQ(fetch("http://nowhere.test/"),
            "error: fetch failed: the address 'nowhere.test' could not be found; check it and the internet connection");
}

TEST_F(RealFetch, ReadsABodyOfExactlyTheLimit) {
  auto result = net().fetch("http://203.0.113.10/exact-limit");
  ASSERT_EQ(result.exit_code, 0) << result.out.substr(0, 200);
  auto page = json::parse(result.out);
  EXPECT_EQ(page["body"].get<std::string>(), std::string(26'214'400, 'a'));
}

TEST_F(RealFetch, SendsABrowserIdentity) {
  auto page = json::parse(fetch("http://203.0.113.10/headers"));
  const std::string seen = page["body"];
  EXPECT_NE(seen.find(std::string("User-Agent: ") + kUserAgent + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\n"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("Accept-Language: en-US,en;q=0.9\n"), std::string::npos) << seen;
}

TEST_F(RealFetch, NeverReachesAPrivateHostByAnySpellingOrRedirect) {
  // The canaries answer, so a refusal below is the fetcher's, not an unreachable host.
  auto canary = net().run({"/usr/bin/python3", "-c",
                           "import urllib.request as u\n"
                           "for a in ('127.0.0.1', '10.0.0.10', '100.64.0.10', '[::1]', 'sneaky.test'):\n"
                           "    print(u.urlopen('http://' + a + '/').read().decode())"});
  ASSERT_EQ(canary.out, "canary\ncanary\ncanary\ncanary\ncanary") << canary.err;
  const std::string hits = page_json("http://203.0.113.10/canary-hits", "html", "text/plain", "5");
  ASSERT_EQ(fetch("http://203.0.113.10/canary-hits"), hits);

  const std::vector<std::string> targets = {
      "http://127.1/",       "http://0177.0.0.1/",       "http://0x7f.0.0.1/",          "http://0x7f000001/",
      "http://2130706433/",  "http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/",  "http://[::1]/",
      "http://sneaky.test/", "http://inside.test/",      "http://100.64.0.10/",         "http://10.0.0.10/",
      "http://127.0.0.1/",   "http://0/",                "http://localhost./"};
  for (const auto& target : targets) {
    EXPECT_EQ(fetch(target), std::string("error: ") + kPrivate) << target;
    EXPECT_EQ(fetch("http://203.0.113.10/redirect?to=" + target), std::string("error: ") + kPrivate)
        << "redirect to " << target;
  }
  // A refusal after the request went out would be too late.
  EXPECT_EQ(fetch("http://203.0.113.10/canary-hits"), hits) << "a private host was reached";
}

TEST_F(RealFetch, GoesThroughTheConfiguredProxy) {
  const std::map<std::string, std::string> proxy = {{"http_proxy", "http://203.0.113.10:80"}};
  // The proxy resolves the name; here it only says it was asked.
  EXPECT_EQ(fetch("http://far.example/page", proxy),
            page_json("http://far.example/page", "html", "text/plain", "proxied http://far.example/page"));
  EXPECT_EQ(fetch("http://127.1/", proxy), std::string("error: ") + kPrivate) << "an address is judged before any proxy";
  EXPECT_EQ(fetch("http://[::ffff:a00:a]/", proxy), std::string("error: ") + kPrivate);

  // The proxy really forwards here, so a private name handed to it would reach a canary.
  const std::string hits = fetch("http://203.0.113.10/canary-hits");
  for (const std::string target : {"http://sneaky.test/", "http://inside.test/", "http://metadata.test/latest",
                                   "http://mixed.test/", "http://127.0.0.1/", "http://[::1]/"}) {
    EXPECT_EQ(fetch(target, proxy), std::string("error: ") + kPrivate) << target;
    EXPECT_EQ(fetch("http://public.test/redirect?to=" + target, proxy), std::string("error: ") + kPrivate)
        << "redirect to " << target;
  }
  EXPECT_EQ(fetch("http://203.0.113.10/canary-hits"), hits) << "a private host was reached through the proxy";

  auto bypassed = proxy;
  bypassed["no_proxy"] = "public.test";
  EXPECT_EQ(fetch("http://public.test/no-type", bypassed), page_json("http://public.test/no-type", "html", "", "plain words"));
  const std::map<std::string, std::string> upper = {{"HTTP_PROXY", "http://203.0.113.10:80"}};
  EXPECT_EQ(fetch("http://public.test/no-type", upper), page_json("http://public.test/no-type", "html", "", "plain words"))
      << "HTTP_PROXY can be set by a CGI request, so it is not read";
}

// Takes the full 15-second limit: the body stalls after its first bytes.
TEST_F(RealFetch, StopsAStalledBodyAtTheTimeLimit) {
  const std::string answer = fetch("http://203.0.113.10/slow");
  // The limit in seconds, never curl's "Operation timed out after 15000 milliseconds with 0 bytes received".
  EXPECT_TRUE(std::regex_match(answer, std::regex("error: could not read the page body: the answer did not finish "
                                                  "arriving within 1[45](\\.[0-9])? seconds \\(timed out\\)")))
      << answer;
}

}  // namespace
}  // namespace orvane::research
