// The browser launcher over a fake launcher, stub listeners on loopback ports
// and profile trees built on disk: the search order, the argument list, the
// reuse rule, the DevTools wait, the profile listing, the folder measures and
// the cache pruning.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/system_seams.h"
#include "browser/browser_commands.h"
#include "browser/browser_locate.h"
#include "browser/chrome_profiles.h"
#include "core/os_error.h"
#include "platform/fake/forwarding_file_system.h"
#include "support/fake_process.h"
#include "support/stub_listener.h"
#include "support/test_env.h"

namespace orvane::browser {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeProcessLauncher;
using testing::StubListener;

// Creates missing parent folders and writes the bytes as binary. With `executable` set the file
// gets mode 0755, which is what lets the browser search treat it as a program.
void write_file(const fs::path& path, const std::string& bytes, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  if (executable) ::chmod(path.c_str(), 0755);
}

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is saved before it is changed, so the destructor puts back exactly what was
  // there before; a variable that was unset before is unset again afterwards.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// The system with a fake launcher, free ports, a short wait and a browser at a fixed place.
struct FakeSystem {
  // Members are set up in declaration order: `home` exists before `executable` is built from it,
  // and `system` starts from the real seams before the constructor points its launcher, record
  // list, search places, ports and wait at the fakes.
  testing::TempHome home;
  FakeProcessLauncher launcher;
  fs::path executable = home.home() / "opt" / "chrome";
  BrowserSystem system = browser_system(app::system_seams());
  StartedBrowsers started;
  // PATH points at a folder that does not exist, so the search can find only the fixed executable
  // and never a browser installed on the test machine.
  ScopedEnv path{"PATH", std::string("/nonexistent")};

  FakeSystem() {
    write_file(executable, "#!/bin/sh\n", true);
    system.seams.launcher = &launcher;
    system.started = &started;
    system.fixed_paths = {executable};
    // Separate free ports for the agent's browser and for the user's profiles, so a stub on one
    // port never answers a check on the other.
    system.agent_port = StubListener::free_port();
    system.profile_port = StubListener::free_port();
    // A short limit, tried every 50 ms as the wait test shows, makes the never-answering cases
    // finish quickly. The 15 s in the error sentences below stays the same whatever limit is set
    // here.
    system.wait = DevtoolsWait{600ms, 50ms, 300ms};
    // The process started holds the port unless a test says otherwise.
    system.seams.holds_listener = [this](uint32_t pid, uint16_t) { return child_holds_port && pid != 0; };
  }
  // This member is declared after the constructor, but its default is still applied before the
  // constructor body runs. The lambda reads it only when it is called.
  bool child_holds_port = true;
};

// Turns either outcome into one string. A success becomes "(success) " followed by its JSON, so a
// single EXPECT_EQ can check a success or an error message.
std::string error_of(const Reply& reply) { return reply.ok() ? "(success) " + reply->dump() : reply.error().message; }

constexpr const char* kTarget = "/devtools/browser/2f1c0e3a-5b7d-4c1e-9a0b-6d2e8f4a1c3b";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A browser's endpoint on `port` answering with its browser target.
std::unique_ptr<StubListener> browser_at(uint16_t port, const std::string& target = kTarget) {
  // Stands up a stub that answers the version request with a fixed version string, the given
  // browser target and the port.
  return std::make_unique<StubListener>(testing::devtools_version_answer("Chrome/120.0.6099.224", target, port), port);
}

// Each port has its own record file in the app-data folder, named after the port number.
fs::path record_of(const testing::TempHome& home, uint16_t port) {
  return home.app_data() / ("devtools-endpoint-" + std::to_string(port));
}

// A browser this app started earlier on `port`: its endpoint, and the record the launch kept.
std::unique_ptr<StubListener> own_browser(const testing::TempHome& home, uint16_t port) {
  // Writes the record in the form a launch leaves it (port, line feed, target, line feed), then
  // opens the matching endpoint.
  write_file(record_of(home, port), std::to_string(port) + "\n" + kTarget + "\n");
  return browser_at(port);
}

// ---------------------------------------------------------------------------
// Names, versions, the search and the argument list

TEST(BrowserNames, ProfileFolderNames) {
  // Accepted names are exactly "Default", or "Profile" followed by one space and ASCII digits,
  // with leading zeros allowed. Other letter cases, extra or trailing spaces, trailing letters,
  // non-ASCII bytes, other built-in folder names and the empty name are all rejected.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Default", true},     {"Profile 3", true},   {"Profile 10", true},  {"Profile 0042", true},
      {"Profile", false},    {"Profile ", false},   {"profile 3", false},  {"Profile 3a", false},
      {"Profile  3", false}, {"Guest Profile", false}, {"System Profile", false}, {"default", false},
      {"Profile 3 ", false}, {"Profile \xd9\xa3", false}, {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_chrome_profile_dir_name(name), expected) << name;
}

TEST(BrowserNames, MajorVersionFromTheVersionLine) {
  // The major version comes from the first word that is a dotted number. "3D" is skipped because
  // it is not one, a later dotted number such as the distribution's is ignored, and text without
  // any dotted number gives nullopt.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.5\n", 120},
      {"Google Chrome 136.0.7103.92 \n", 136},
      {"Microsoft Edge 99.0.1150.30", 99},
      {"Chromium 3D viewer 145.1.2", 145},
      {"something else", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(browser_major_version(text), expected) << text;
}

// Fixed places are tried in list order and the first regular, executable file wins.
TEST(BrowserSearch, FixedPlacesInOrderThenPath) {
  testing::TempHome home;
  const fs::path root = home.home();
  const fs::path chrome = root / "google" / "chrome";
  const fs::path edge = root / "msedge" / "msedge";
  const fs::path not_executable = root / "plain" / "chrome";
  write_file(chrome, "", true);
  write_file(edge, "", true);
  write_file(not_executable, "", false);
  fs::create_directories(root / "folder-named-chrome" / "chrome");

  // Chrome before Edge, Edge when only Edge is there; non-files and non-programs never.
  EXPECT_EQ(*find_browser_executable_in({chrome, edge}, ""), chrome);
  // A missing path, a file without the execute bit and a folder named like the program are each
  // passed over until the Edge path is reached.
  EXPECT_EQ(*find_browser_executable_in({root / "missing", not_executable, root / "folder-named-chrome" / "chrome", edge}, ""),
            edge);

  // PATH: absolute folders only, by program name order, then folder order.
  write_file(root / "bin1" / "chromium", "", true);
  write_file(root / "bin2" / "google-chrome", "", true);
  write_file(root / "rel" / "google-chrome-stable", "", true);
  // The relative entry and the empty entry are ignored. The expected match in `bin2` shows that
  // program names are tried in their own order first, then folders: `google-chrome` is ranked
  // ahead of `chromium`, even though `chromium` sits in an earlier folder.
  const std::string path_env = "rel::" + (root / "bin1").string() + ":" + (root / "bin2").string();
  // The working folder is moved to `root` so that the relative entry would actually resolve to a
  // program if it were honoured, which makes the check that it is skipped meaningful.
  fs::current_path(root);
  EXPECT_EQ(*find_browser_executable_in({root / "missing"}, path_env), root / "bin2" / "google-chrome");

  // No match in either the fixed places or PATH gives the fixed install sentence.
  auto none = find_browser_executable_in({root / "missing"}, "rel:" + (root / "empty").string());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message,
            "No Chromium-based browser was found. Install Google Chrome from https://www.google.com/chrome/ (or "
            "Microsoft Edge on Windows), then retry.");
  // Moves the working folder out of the temporary home before that home is deleted.
  fs::current_path("/");
}

TEST(BrowserSearch, DetectReportsThePathOrNothing) {
  FakeSystem fake;
  auto found = browser_detect(fake.system);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->dump(), R"({"found":true,"path":")" + fake.executable.string() + R"("})");
  fake.system.fixed_paths = {fake.home.home() / "missing"};
  // A browser that is not found is reported as a success with `found` false and an empty path, not
  // as an error.
  EXPECT_EQ(browser_detect(fake.system)->dump(), R"({"found":false,"path":""})");
}

// The switches come in a fixed order. `--profile-directory` is present only when a profile is
// given and sits just before `--remote-allow-origins`. "--" always comes just before the start
// address, so the address can never be read as a switch.
TEST(BrowserLaunchArgs, OrderAndTheProtectedStartAddress) {
  EXPECT_EQ(browser_launch_args("/data/browser-profile", 9222, std::nullopt, "about:blank"),
            (std::vector<std::string>{"--remote-debugging-port=9222", "--user-data-dir=/data/browser-profile",
                                      "--window-position=-32000,-32000", "--window-size=1280,800", "--no-first-run",
                                      "--no-default-browser-check", "--disable-background-networking",
                                      "--remote-allow-origins=app://localhost", "--", "about:blank"}));
  EXPECT_EQ(browser_launch_args("/home/u/.config/google-chrome", 9223, "Profile 3", "about:blank"),
            (std::vector<std::string>{"--remote-debugging-port=9223", "--user-data-dir=/home/u/.config/google-chrome",
                                      "--window-position=-32000,-32000", "--window-size=1280,800", "--no-first-run",
                                      "--no-default-browser-check", "--disable-background-networking",
                                      "--profile-directory=Profile 3", "--remote-allow-origins=app://localhost", "--",
                                      "about:blank"}));
}

// ---------------------------------------------------------------------------
// Launching the agent's browser

TEST(BrowserLaunch, StartsOnTheIsolatedProfileAndWaitsForTheEndpoint) {
  FakeSystem fake;
  std::unique_ptr<StubListener> endpoint;
  // Each spawn opens the endpoint on the agent port, as a browser that started normally would.
  fake.launcher.on_spawn = [&](const platform::ProcessSpec&) {
    endpoint = browser_at(fake.system.agent_port);
  };
  // No address means about:blank. An http(s) address, including one with an uppercase scheme, is
  // passed on unchanged.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "about:blank"},
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"HTTP://EXAMPLE.COM/", "HTTP://EXAMPLE.COM/"},
  };
  for (const auto& [url, start] : cases) {
    // The endpoint and the spawn log are cleared on each round. With the port free again, every
    // round is a fresh launch instead of a reuse of the previous round's browser.
    endpoint.reset();
    fake.launcher.spawned.clear();
    auto reply = browser_launch(fake.system, url);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ((*reply)["port"], fake.system.agent_port);
    // The reply's pid is the last pid the fake launcher handed out.
    EXPECT_EQ((*reply)["pid"], fake.launcher.next_pid - 1);
    ASSERT_EQ(fake.launcher.spawned.size(), 1u);
    std::vector<std::string> expected = browser_launch_args(fake.home.app_data() / "browser-profile",
                                                            fake.system.agent_port, std::nullopt, start);
    // The executable comes first, then the same argument list `browser_launch_args` builds for the
    // isolated profile folder.
    expected.insert(expected.begin(), fake.executable.string());
    EXPECT_EQ(fake.launcher.spawned[0].argv, expected);
    // It outlives the command, held until the app closes; each launch here found the port free again.
    EXPECT_FALSE(fake.launcher.children.back()->detached);
    EXPECT_FALSE(fake.launcher.children.back()->killed);
    EXPECT_EQ(fake.started.size(), fake.launcher.children.size());
    // The wait's request, byte for byte.
    ASSERT_FALSE(endpoint->requests().empty());
    EXPECT_EQ(endpoint->requests()[0], "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The browser target it answered with is kept, for the checks before it is driven.
    EXPECT_EQ(read_text(record_of(fake.home, fake.system.agent_port)),
              std::to_string(fake.system.agent_port) + "\n" + kTarget + "\n");
  }
  // The isolated profile folder is created with owner-only access (0700).
  EXPECT_TRUE(fs::is_directory(fake.home.app_data() / "browser-profile"));
  EXPECT_EQ(fs::status(fake.home.app_data() / "browser-profile").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(StartedBrowsers, ClosingTheAppAsksEachBrowserToCloseThenEndsTheRest) {
  using testing::FakeChild;
  using testing::FakeChildLog;
  struct Held {
    std::shared_ptr<FakeChildLog> log = std::make_shared<FakeChildLog>();
    FakeChild* child = nullptr;
  };
  // The child and the test share one log, so the signals and kills can still be read after the
  // child has been handed to `browsers`. `exits_on_signal` models a browser that ends when it gets
  // that signal.
  auto add = [](StartedBrowsers& browsers, uint32_t pid, std::optional<int> exits_on) {
    Held held;
    auto child = std::make_unique<FakeChild>(pid, held.log);
    child->exits_on_signal = exits_on;
    held.child = child.get();
    browsers.hold(std::move(child));
    return held;
  };
  StartedBrowsers browsers;
  Held closes = add(browsers, 1, SIGTERM);
  Held hangs = add(browsers, 2, std::nullopt);
  Held gone = add(browsers, 3, std::nullopt);
  // Because `gone` has already exited, holding `next` drops it, which is why four adds leave three
  // held.
  gone.child->exit_code = 0;  // ended on its own: let go, not signalled, at the next launch
  Held next = add(browsers, 4, SIGTERM);
  EXPECT_EQ(browsers.size(), 3u);
  EXPECT_TRUE(gone.log->signals.empty());

  const auto started = std::chrono::steady_clock::now();
  // Every held browser is asked to close with SIGTERM. One shared 200 ms grace period follows, and
  // after it only those still running are killed; none of them is detached.
  browsers.end_all(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the grace period is shared, not per browser";
  for (const Held* asked : {&closes, &hangs, &next}) {
    EXPECT_EQ(asked->log->signals, std::vector<int>{SIGTERM});
    EXPECT_FALSE(asked->log->detached);
  }
  EXPECT_FALSE(closes.log->killed) << "a browser that closed is not killed";
  EXPECT_FALSE(next.log->killed);
  EXPECT_TRUE(hangs.log->killed) << "one that ignored the request is";
  EXPECT_EQ(browsers.size(), 0u);
  // After `end_all` the list is empty, so a second call signals nothing.
  browsers.end_all(200ms);  // nothing left: nothing signalled twice
  EXPECT_EQ(hangs.log->signals.size(), 1u);
}

// Switch-like text, schemes other than http(s), internal browser pages, the empty string and an
// address with a leading space are all refused before anything is spawned.
TEST(BrowserLaunch, StartAddressesThatCouldBecomeSwitchesAreRefused) {
  FakeSystem fake;
  for (const std::string url : {"--utility-cmd-prefix=xterm", "-x", "file:///etc/passwd", "javascript:alert(1)",
                                "about:settings", "chrome://settings", "ftp://example.com/", "", " https://x.org"}) {
    EXPECT_EQ(error_of(browser_launch(fake.system, url)),
              "The browser can only start on an http(s) address or about:blank.")
        << url;
  }
  EXPECT_TRUE(fake.launcher.spawned.empty());
}

TEST(BrowserLaunch, ReusesOnlyADevtoolsEndpoint) {
  FakeSystem fake;
  {
    auto devtools = own_browser(fake.home, fake.system.agent_port);
    ASSERT_TRUE(devtools->bound());
    // Any url, even one that would be refused, since nothing is started or navigated.
    for (const std::optional<std::string>& url : {std::optional<std::string>(), std::optional<std::string>("file:///x")}) {
      auto reply = browser_launch(fake.system, url);
      ASSERT_TRUE(reply.ok()) << reply.error().message;
      EXPECT_EQ(reply->dump(), R"({"port":)" + std::to_string(fake.system.agent_port) + R"(,"pid":0})");
    }
  }
  const std::string foreign = "127.0.0.1:" + std::to_string(fake.system.agent_port) +
                              " is in use by a program that is not a browser's DevTools endpoint. Close that program "
                              "and retry.";
  // Answers that do not count as a DevTools endpoint: a body that is not JSON, a 404 status even
  // with a JSON body, a `Browser` field that is not a string, and a non-HTTP banner.
  const std::vector<std::string> answers = {
      "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 404 Not Found\r\nContent-Length: 20\r\n\r\n{\"Browser\":\"Chrome\"}",
      "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"Browser\":1.23}",
      "SSH-2.0-OpenSSH_9.2\r\n",
  };
  for (const auto& answer : answers) {
    StubListener other(answer, fake.system.agent_port);
    ASSERT_TRUE(other.bound());
    EXPECT_EQ(error_of(browser_launch(fake.system, std::nullopt)), foreign) << answer;
  }
  {
    // A listener that accepts and never answers ends at the read time-out.
    StubListener silent("", fake.system.agent_port, true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(browser_launch(fake.system, std::nullopt)), foreign);
    // The read time-out, not the length of the launch wait, is what ends this case, so it must
    // finish well under the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
  EXPECT_TRUE(fake.launcher.spawned.empty());
}

// A DevTools endpoint is driven only when it is the browser this app started:
// the record the launch kept (in the app-data folder) names the same port and
// the same browser target as the version record.
TEST(BrowserLaunch, ReusesOnlyTheBrowserThisAppStarted) {
  FakeSystem fake;
  const uint16_t port = fake.system.agent_port;
  const std::string ours = std::to_string(port) + "\n" + kTarget;
  const std::string refused = "127.0.0.1:" + std::to_string(port) +
                              " is answered by a browser or program that this app did not start, so the agent will "
                              "not drive it. Close that program and retry.";
  const std::string reused = R"((success) {"port":)" + std::to_string(port) + R"(,"pid":0})";
  struct Case {
    std::string name;
    std::optional<std::string> record;  // nothing: no record
    std::string answer;
    std::string expected;
  };
  const std::string rogue = testing::devtools_version_answer("Chrome/999.0 (rogue)", kTarget, port);
  const std::string plain = testing::devtools_version_answer("Chrome/120", kTarget, port);
  // A record with or without its final line feed is accepted when both the port and the target
  // match the version answer. Everything else is refused: no record, a different target, another
  // port, an answer with no browser socket, a one-line record, a page target instead of a browser
  // target even when record and answer agree, and an empty record.
  const std::vector<Case> cases = {
      {"the browser started here", ours + "\n", plain, reused},
      {"a record without its last line feed", ours, plain, reused},
      {"no record", std::nullopt, rogue, refused},
      {"another browser target", ours,
       testing::devtools_version_answer("Chrome/999.0 (rogue)", "/devtools/browser/00000000-rogue", port), refused},
      {"a record of another port", std::to_string(port + 1) + "\n" + kTarget, rogue, refused},
      {"no browser socket in the version record", ours, testing::devtools_version_answer("Chrome/120"), refused},
      {"a record of one line", std::to_string(port), rogue, refused},
      {"a record whose path is no browser target", std::to_string(port) + "\n/devtools/page/x",
       testing::devtools_version_answer("Chrome/120", "/devtools/page/x", port), refused},
      {"an empty record", "", rogue, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is removed before every case so that no case can pass on a record left by the one
    // before it.
    fs::remove(record_of(fake.home, port));
    if (c.record) write_file(record_of(fake.home, port), *c.record);
    StubListener listener(c.answer, port);
    ASSERT_TRUE(listener.bound());
    EXPECT_EQ(error_of(browser_launch(fake.system, std::nullopt)), c.expected);
    // `browser_check_endpoint` applies the same ownership rule: `true` wherever a launch would
    // reuse the browser, and the same refusal wherever it would not.
    EXPECT_EQ(error_of(browser_check_endpoint(fake.system, port)),
              c.expected == reused ? std::string("(success) true") : c.expected);
  }
  EXPECT_TRUE(fake.launcher.spawned.empty()) << "nothing is started while the port is taken";
}

TEST(BrowserLaunch, AListenerThatTookThePortBeforeTheBrowserIsRefused) {
  FakeSystem fake;
  const uint16_t port = fake.system.agent_port;
  // The browser could not take the port: the program holding it answers the wait.
  std::unique_ptr<StubListener> rogue;
  // After the spawn, a program that looks like a browser answers the wait. Because the child is
  // marked as not holding the port, that answer is not taken as the launched browser's.
  fake.launcher.on_spawn = [&](const platform::ProcessSpec&) { rogue = browser_at(port); };
  fake.child_holds_port = false;
  EXPECT_EQ(error_of(browser_launch(fake.system, std::nullopt)),
            "127.0.0.1:" + std::to_string(port) +
                " is answered by a browser or program that this app did not start, so the agent will not drive it. "
                "Close that program and retry.");
  // A refused answer leaves no record, so a later check refuses it as well.
  EXPECT_FALSE(fs::exists(record_of(fake.home, port))) << "nothing is recorded for it";
  EXPECT_NE(error_of(browser_check_endpoint(fake.system, port)).find("did not start"), std::string::npos);
}

TEST(BrowserLaunch, FailuresAfterTheSearch) {
  FakeSystem fake;
  // The endpoint never opens: the process is left running and named in the sentence.
  auto reply = browser_launch(fake.system, std::nullopt);
  EXPECT_EQ(error_of(reply), "Chrome launched (pid 4242) but 127.0.0.1:" + std::to_string(fake.system.agent_port) +
                                 " did not answer within 15s. If another Chrome window is holding the Orvane browser "
                                 "profile, close it and retry.");
  ASSERT_EQ(fake.launcher.children.size(), 1u);
  EXPECT_FALSE(fake.launcher.children[0]->detached);
  EXPECT_EQ(fake.started.size(), 1u) << "held, so closing the app ends it";

  // A spawn that fails returns the launcher's own error text after the fixed prefix.
  fake.launcher.spawn_failure = "Permission denied";
  EXPECT_EQ(error_of(browser_launch(fake.system, std::nullopt)), "cannot launch Chrome: Permission denied");

  // With no fixed places and PATH pointing at a missing folder, the search fails before any spawn.
  fake.system.fixed_paths = {};
  EXPECT_EQ(error_of(browser_launch(fake.system, std::nullopt)), kNoBrowserFound);

  fake.system.fixed_paths = {fake.executable};
  // Removing both XDG_DATA_HOME and HOME leaves no app-data folder, so the launch fails after a
  // browser has been found.
  ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(error_of(browser_launch(fake.system, std::nullopt)), "no local data directory on this system");
}

TEST(BrowserLaunch, ProfileFolderThatCannotBeMade) {
  FakeSystem fake;
  // A file sitting where the profile folder should be makes its creation fail, and nothing is
  // spawned.
  write_file(fake.home.app_data() / "browser-profile", "a file in the way");
  auto reply = browser_launch(fake.system, std::nullopt);
  EXPECT_EQ(error_of(reply).rfind("cannot create browser profile: ", 0), 0u) << error_of(reply);
  EXPECT_TRUE(fake.launcher.spawned.empty());
}

// The record goes through the file seam: a disk that fails part-way leaves no
// record (nor its temporary copy) that a later launch could take for this browser's.
class FullDisk final : public platform::fake::ForwardingFileSystem {
 public:
  // Every write fails with ENOSPC, while the other file operations go on to the real file system.
  Status write(const platform::Handle&, std::string_view) override { return os_error_bare(ENOSPC); }
};

TEST(BrowserLaunch, ARecordThatCannotBeWrittenFailsTheLaunchAndLeavesNothing) {
  FakeSystem fake;
  FullDisk full;
  fake.system.seams.files = &full;
  std::unique_ptr<StubListener> endpoint;
  fake.launcher.on_spawn = [&](const platform::ProcessSpec&) { endpoint = browser_at(fake.system.agent_port); };
  EXPECT_EQ(error_of(browser_launch(fake.system, std::nullopt)),
            "The browser started, but its DevTools endpoint could not be noted: No space left on device.");
  EXPECT_FALSE(fs::exists(record_of(fake.home, fake.system.agent_port)));
  // Neither the record nor its `.tmp` companion is left behind after the failed write.
  EXPECT_FALSE(fs::exists(record_of(fake.home, fake.system.agent_port).string() + ".tmp"));

  // On a sound disk the record is the owner's alone.
  fake.system.seams.files = &platform::system_file_system();
  endpoint.reset();
  ASSERT_TRUE(browser_launch(fake.system, std::nullopt).ok());
  // A record written on a working disk is readable and writable by its owner only (0600).
  EXPECT_EQ(fs::status(record_of(fake.home, fake.system.agent_port)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DevtoolsWait, KeepsTryingUntilA200StatusLine) {
  const uint16_t port = StubListener::free_port();
  {
    // A non-200 status keeps the wait going to its end.
    // Long enough for three tries 50 ms apart even on a busy machine.
    StubListener busy("HTTP/1.1 503 Service Unavailable\r\n\r\n", port);
    const auto started = std::chrono::steady_clock::now();
    // A 503 answer never ends the wait early. The wait uses its full limit and sends a request on
    // each try, at least three of them.
    EXPECT_FALSE(wait_for_devtools(port, {2000ms, 50ms, 300ms}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2000ms);
    EXPECT_GE(busy.requests().size(), 3u);
  }
  {
    // A long first line: only 257 bytes are read, and " 200" past them is not seen.
    StubListener long_line("HTTP/1.1 " + std::string(300, 'x') + " 200\r\n\r\n", port);
    EXPECT_FALSE(wait_for_devtools(port, {200ms, 50ms, 300ms}));
  }
  {
    // A browser that starts listening late is found by a later try.
    std::unique_ptr<StubListener> late;
    // The listener appears only 300 ms after the wait has begun, so the first tries find nothing.
    std::thread starter([&] {
      std::this_thread::sleep_for(300ms);
      late = std::make_unique<StubListener>("HTTP/1.1 200 OK\r\n", port);
    });
    // The wait ends as soon as it is found: the long limit only spares a busy machine.
    EXPECT_TRUE(wait_for_devtools(port, {20000ms, 50ms, 300ms}));
    starter.join();
  }
}

// ---------------------------------------------------------------------------
// The user's own profiles

struct ProfileTree {
  FakeSystem fake;
  fs::path config = fake.home.home() / "config";
  fs::path root = config / "google-chrome";
  // XDG_CONFIG_HOME points the profile search at `config`. Because this member is declared after
  // `fake`, it is destroyed first and the variable is restored while the fake home still exists.
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.string()};
};

TEST(ChromeProfiles, ListedFromTheUserDataFolder) {
  ProfileTree tree;
  // A profile's name is `profile.name` from its Preferences file. Text that is not JSON or a name
  // that is not a string gives null, and a profile folder without Preferences is still listed.
  write_file(tree.root / "Default" / "Preferences", R"({"profile":{"name":"Person 1"}})");
  write_file(tree.root / "Profile 2" / "Preferences", R"({"profile":{"name":"Work"}})");
  write_file(tree.root / "Profile 10" / "Preferences", "{not json");
  write_file(tree.root / "Profile 1" / "Preferences", R"({"profile":{"name":42}})");
  fs::create_directories(tree.root / "Profile 7");  // no Preferences
  // A file with a profile's name, the built-in Guest and System folders and a lowercase name are
  // all left out of the list.
  write_file(tree.root / "Profile 5", "a file, not a folder");
  fs::create_directories(tree.root / "System Profile");
  fs::create_directories(tree.root / "Guest Profile");
  fs::create_directories(tree.root / "profile 3");
  // Lock files as Chrome leaves them: links whose targets do not exist.
  fs::create_symlink("host-12345", tree.root / "Profile 2" / "SingletonLock");
  write_file(tree.root / "Profile 7" / "lockfile", "");

  auto reply = list_chrome_profiles(tree.fake.system);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  // Profiles are sorted by id as plain text, so "Profile 10" comes before "Profile 2".
  EXPECT_EQ(reply->dump(),
            R"([{"id":"Default","name":"Person 1","locked":false},)"
            R"({"id":"Profile 1","name":null,"locked":false},)"
            R"({"id":"Profile 10","name":null,"locked":false},)"
            R"({"id":"Profile 2","name":"Work","locked":true},)"
            R"({"id":"Profile 7","name":null,"locked":true}])");

  // A running Chrome holds every profile: its lock link sits in the user-data folder.
  fs::create_symlink("host-12345", tree.root / "SingletonSocket");
  reply = list_chrome_profiles(tree.fake.system);
  ASSERT_TRUE(reply.ok());
  for (const auto& profile : *reply) EXPECT_TRUE(profile["locked"].get<bool>()) << profile.dump();
}

TEST(ChromeProfiles, WhereTheUserDataFolderIs) {
  ProfileTree tree;
  // Only Chromium's folder: that one.
  fs::create_directories(tree.config / "chromium" / "Default");
  EXPECT_EQ(list_chrome_profiles(tree.fake.system)->dump(), R"([{"id":"Default","name":null,"locked":false}])");
  EXPECT_EQ(*chrome_user_data_dir(), tree.config / "chromium");
  // Chrome's wins once it exists.
  fs::create_directories(tree.root);
  // Once the Chrome folder exists it is chosen, even though it holds no profiles.
  EXPECT_EQ(list_chrome_profiles(tree.fake.system)->dump(), "[]");
  {
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config. That folder does not exist
    // here, so listing fails with a read error.
    ScopedEnv relative("XDG_CONFIG_HOME", std::string("relative/config"));
    EXPECT_EQ(*chrome_user_data_dir(), tree.fake.home.home() / ".config" / "google-chrome");
    EXPECT_EQ(error_of(list_chrome_profiles(tree.fake.system)),
              "cannot read Chrome user-data directory: No such file or directory");
    ScopedEnv no_home("HOME", std::nullopt);
    // With no HOME either, no user-data folder can be located at all.
    EXPECT_EQ(error_of(list_chrome_profiles(tree.fake.system)), "could not locate the Chrome user-data directory");
  }
}

TEST(ChromeProfiles, ProfileOrder) {
  // Ordering is by id as plain text. The two "Profile 1" entries are expected with "a" before
  // "second".
  std::vector<ChromeProfile> profiles = {{"Profile 2", "b", false}, {"Profile 10", std::nullopt, false},
                                         {"Default", std::nullopt, true}, {"Profile 1", "a", false},
                                         {"Profile 1", "second", false}};
  chrome_profile_order(profiles);
  std::vector<std::string> order;
  for (const auto& profile : profiles) order.push_back(profile.id + ":" + profile.name.value_or("-"));
  EXPECT_EQ(order, (std::vector<std::string>{"Default:-", "Profile 1:a", "Profile 1:second", "Profile 10:-",
                                             "Profile 2:b"}));
}

TEST(ChromeProfiles, LaunchRules) {
  ProfileTree tree;
  auto& fake = tree.fake;
  // Ids that are not valid profile names, including a path that climbs out of the folder, are
  // refused before the version is queried or anything is spawned.
  for (const std::string bad : {"Profile", "Profile ", "profile 3", "Profile 3a", "Guest Profile", "../Default"}) {
    EXPECT_EQ(error_of(browser_launch_profile(fake.system, bad)),
              "unknown Chrome profile \u2014 pick one from the detected list")
        << bad;
  }
  EXPECT_TRUE(fake.launcher.spawned.empty());
  EXPECT_TRUE(fake.launcher.ran.empty());

  // Browsers from version 136 on refuse the user's own data folder: answered at once.
  platform::ProcessOutcome version;
  version.exit_code = 0;
  version.out.bytes = "Google Chrome 136.0.7103.92 \n";
  // `run_answer` is the output of the `--version` run, which here reports version 136.
  fake.launcher.run_answer = version;
  EXPECT_EQ(error_of(browser_launch_profile(fake.system, "Profile 3")),
            "This browser (version 136) refuses remote control of your own Chrome profiles, so profile 'Profile 3' "
            "cannot be opened for the agent. Continue in the isolated Orvane profile instead.");
  ASSERT_EQ(fake.launcher.ran.size(), 1u);
  // The only process run is the executable with `--version`, and nothing is spawned.
  EXPECT_EQ(fake.launcher.ran[0].argv, (std::vector<std::string>{fake.executable.string(), "--version"}));
  EXPECT_TRUE(fake.launcher.spawned.empty());

  // Older ones, and those whose version cannot be read, are started and waited for.
  std::unique_ptr<StubListener> endpoint;
  fake.launcher.on_spawn = [&](const platform::ProcessSpec&) { endpoint = browser_at(fake.system.profile_port); };
  platform::ProcessOutcome unknown;
  unknown.exit_code = 1;
  // Version 135, and a version run that exits with status 1 and prints nothing, both lead to a
  // spawn on the profile port. That spawn uses the user-data folder and the chosen profile.
  for (const std::string text : {"Google Chrome 135.0.7049.114 \n", ""}) {
    version.out.bytes = text;
    fake.launcher.run_answer = text.empty() ? unknown : version;
    fake.launcher.spawned.clear();
    endpoint.reset();
    auto reply = browser_launch_profile(fake.system, "Default");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ((*reply)["port"], fake.system.profile_port);
    ASSERT_EQ(fake.launcher.spawned.size(), 1u);
    std::vector<std::string> expected =
        browser_launch_args(tree.root, fake.system.profile_port, "Default", "about:blank");
    expected.insert(expected.begin(), fake.executable.string());
    EXPECT_EQ(fake.launcher.spawned[0].argv, expected);
    // The user's own browser: left to run on when the app closes.
    EXPECT_TRUE(fake.launcher.children.back()->detached);
    // A detached browser is not held, so closing the app leaves it running.
    EXPECT_EQ(fake.started.size(), 0u);
  }

  // While the port answers, any other profile reuses that browser.
  fake.launcher.spawned.clear();
  // The reply has pid 0, since the live endpoint on the profile port is reused instead of starting
  // a new browser.
  EXPECT_EQ(browser_launch_profile(fake.system, "Profile 9")->dump(),
            R"({"port":)" + std::to_string(fake.system.profile_port) + R"(,"pid":0})");
  EXPECT_TRUE(fake.launcher.spawned.empty());
  endpoint.reset();

  // With no endpoint, the wait runs out. The sentence names the pid the launcher hands out next.
  fake.launcher.on_spawn = nullptr;
  fake.launcher.run_answer = unknown;
  const uint32_t pid = fake.launcher.next_pid;
  EXPECT_EQ(error_of(browser_launch_profile(fake.system, "Profile 4")),
            "Chrome profile 'Profile 4' did not answer within 15s (pid " + std::to_string(pid) +
                "). If this profile is open in your Chrome, close it and retry \u2014 or continue in the isolated "
                "Orvane profile instead.");
  // A spawn that fails gives the launcher's error after the profile-specific prefix.
  fake.launcher.spawn_failure = "Exec format error";
  EXPECT_EQ(error_of(browser_launch_profile(fake.system, "Profile 4")),
            "cannot launch Chrome profile: Exec format error");
}

// ---------------------------------------------------------------------------
// Status

TEST(BrowserCheckEndpoint, NothingListeningOtherPortsAndForeignPrograms) {
  ProfileTree tree;
  auto& fake = tree.fake;
  // A port with nothing listening on it is a success with `false`, not an error.
  EXPECT_EQ(error_of(browser_check_endpoint(fake.system, fake.system.agent_port)), "(success) false");
  EXPECT_EQ(error_of(browser_check_endpoint(fake.system, fake.system.profile_port)), "(success) false");
  // Any port other than the two configured ones is refused, including 0, negative values and
  // values beyond the 16-bit range.
  for (int port : {80, 0, -1, 70000}) {
    EXPECT_EQ(error_of(browser_check_endpoint(fake.system, port)),
              "Port " + std::to_string(port) + " is not one of the agent's browser ports.");
  }
  {
    StubListener other("SSH-2.0-OpenSSH_9.2\r\n", fake.system.agent_port);
    EXPECT_EQ(error_of(browser_check_endpoint(fake.system, fake.system.agent_port)),
              "127.0.0.1:" + std::to_string(fake.system.agent_port) +
                  " is in use by a program that is not a browser's DevTools endpoint. Close that program and retry.");
  }
  // Each port has its own record: the agent browser's does not vouch for the profile port.
  const uint16_t port = fake.system.profile_port;
  auto listener = browser_at(port);
  // The agent port's record names the profile port and the right target, but records are looked up
  // by the port being checked, so it does not vouch for the profile port.
  write_file(record_of(fake.home, fake.system.agent_port), std::to_string(port) + "\n" + kTarget);
  EXPECT_EQ(error_of(browser_check_endpoint(fake.system, port)),
            "127.0.0.1:" + std::to_string(port) +
                " is answered by a browser or program that this app did not start, so the agent will not drive it. "
                "Close that program and retry.");
  // Launching a profile gives the same refusal as the check, since both use the same ownership
  // test.
  EXPECT_EQ(error_of(browser_launch_profile(fake.system, "Default")),
            error_of(browser_check_endpoint(fake.system, port)));
  // Once the profile port has its own record, both the check and the profile launch accept the
  // browser and reuse it.
  write_file(record_of(fake.home, port), std::to_string(port) + "\n" + kTarget);
  EXPECT_EQ(error_of(browser_check_endpoint(fake.system, port)), "(success) true");
  EXPECT_EQ(error_of(browser_launch_profile(fake.system, "Default")),
            R"((success) {"port":)" + std::to_string(port) + R"(,"pid":0})");
}

TEST(BrowserStatus, WhatTheVersionEndpointSays) {
  FakeSystem fake;
  const std::string prefix = R"({"running":)";
  const std::string port = std::to_string(fake.system.agent_port);
  // With nothing listening, the status is not running and has no version.
  EXPECT_EQ(browser_status(fake.system)->dump(), prefix + R"(false,"port":)" + port + R"(,"version":null})");
  {
    StubListener devtools(testing::devtools_version_answer("HeadlessChrome/120.0.1"), fake.system.agent_port);
    EXPECT_EQ(browser_status(fake.system)->dump(),
              prefix + R"(true,"port":)" + port + R"(,"version":"HeadlessChrome/120.0.1"})");
  }
  {
    StubListener other("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", fake.system.agent_port);
    // Any HTTP answer, even a 404, counts as running; a version is reported only from a version
    // record that can be read.
    EXPECT_EQ(browser_status(fake.system)->dump(), prefix + R"(true,"port":)" + port + R"(,"version":null})");
  }
  {
    // The head arrives, the body is cut short: something runs there.
    StubListener cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"Bro", fake.system.agent_port);
    // A body shorter than its Content-Length still shows that something is running, but gives no
    // version.
    EXPECT_EQ(browser_status(fake.system)->dump(), prefix + R"(true,"port":)" + port + R"(,"version":null})");
  }
  {
    StubListener silent("", fake.system.agent_port, true);
    const auto started = std::chrono::steady_clock::now();
    // A listener that accepts and never answers counts as not running, and the read time-out ends
    // the check within the bound.
    EXPECT_EQ(browser_status(fake.system)->dump(), prefix + R"(false,"port":)" + port + R"(,"version":null})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

// ---------------------------------------------------------------------------
// Profile sizes and cache pruning

TEST(BrowserProfile, SizeAndPruneOnAFreshProfile) {
  FakeSystem fake;
  // Pruning a profile that does not exist yet creates the folder and reports 0 bytes freed.
  EXPECT_EQ(browser_prune_cache(fake.system)->dump(), "0");
  EXPECT_TRUE(fs::is_directory(fake.home.app_data() / "browser-profile"));
  EXPECT_EQ(browser_profile_size(fake.system)->dump(), "0");
}

TEST(BrowserProfile, PruneFreesTheCachesBesideAndInsideProfiles) {
  FakeSystem fake;
  const fs::path profile = fake.home.app_data() / "browser-profile";
  write_file(profile / "ShaderCache" / "data_0", std::string(100, 's'));
  write_file(profile / "Default" / "Cache" / "Cache_Data" / "f_000001", std::string(4000, 'c'));
  write_file(profile / "Default" / "Code Cache" / "js" / "index", std::string(300, 'j'));
  write_file(profile / "Default" / "GPUCache" / "data_1", std::string(20, 'g'));
  write_file(profile / "Profile 3" / "Cache" / "f", std::string(7, 'x'));
  write_file(profile / "Default" / "History", std::string(50, 'h'));
  write_file(profile / "Local State", std::string(9, 'l'));
  write_file(profile / "Guest Profile" / "Cache" / "f", std::string(11, 'k'));  // not a profile folder name
  // A cache folder that is a link: removed, but what it points at is neither measured nor touched.
  write_file(fake.home.home() / "elsewhere" / "keep.bin", std::string(5000, 'e'));
  fs::create_symlink(fake.home.home() / "elsewhere", profile / "Profile 3" / "GPUCache");

  // The link is measured as the link itself, not what it points at; on Linux a link's size is the
  // length of its target path.
  const uint64_t link_size = (fake.home.home() / "elsewhere").string().size();
  // The total counts every file in the profile, the link included, and nothing in the folder the
  // link points to.
  EXPECT_EQ(browser_profile_size(fake.system)->get<uint64_t>(), 100u + 4000 + 300 + 20 + 7 + 50 + 9 + 11 + link_size);
  // Freed bytes come from ShaderCache at the profile root and from Cache, Code Cache and GPUCache
  // inside folders with profile names. The Guest Profile cache is kept, and the linked GPUCache is
  // removed without counting what it points to.
  EXPECT_EQ(browser_prune_cache(fake.system)->get<uint64_t>(), 100u + 4000 + 300 + 20 + 7);
  for (const char* gone : {"ShaderCache", "Default/Cache", "Default/Code Cache", "Default/GPUCache", "Profile 3/Cache",
                           "Profile 3/GPUCache"}) {
    std::error_code ec;
    EXPECT_EQ(fs::symlink_status(profile / gone, ec).type(), fs::file_type::not_found) << gone;
  }
  EXPECT_TRUE(fs::exists(profile / "Default" / "History"));
  EXPECT_TRUE(fs::exists(profile / "Guest Profile" / "Cache" / "f"));
  EXPECT_TRUE(fs::exists(fake.home.home() / "elsewhere" / "keep.bin"));
  // What remains after the prune is the history file, Local State and the Guest Profile cache.
  EXPECT_EQ(browser_profile_size(fake.system)->get<uint64_t>(), 50u + 9 + 11);
}

TEST(BrowserProfile, PruneStopsAtTheFirstFolderThatCannotGo) {
  FakeSystem fake;
  const fs::path profile = fake.home.app_data() / "browser-profile";
  write_file(profile / "Cache" / "a", "1");
  write_file(profile / "Default" / "Cache" / "stuck" / "b", "2");
  write_file(profile / "Default" / "GPUCache" / "c", "3");
  // Immutable even for root; ext4 and most local file systems honour it.
  const fs::path stuck = profile / "Default" / "Cache" / "stuck";
  // If chattr is missing or the file system does not support the flag, the test is skipped instead
  // of failing.
  const bool made_immutable = std::system(("/usr/bin/chattr +i '" + stuck.string() + "' 2>/dev/null").c_str()) == 0;
  if (!made_immutable) GTEST_SKIP() << "this file system cannot mark a folder immutable";
  auto reply = browser_prune_cache(fake.system);
  // The flag is cleared before the checks run, so the temporary home can still be deleted whether
  // the checks pass or not.
  std::system(("/usr/bin/chattr -i '" + stuck.string() + "'").c_str());
  // Caches are pruned in a fixed order: the root Cache goes first, the stuck Default/Cache stops
  // the prune and is named in the error, and Default/GPUCache is left untouched.
  EXPECT_EQ(error_of(reply), "cannot prune browser cache Default/Cache: Operation not permitted");
  EXPECT_FALSE(fs::exists(profile / "Cache")) << "folders already pruned stay pruned";
  EXPECT_TRUE(fs::exists(profile / "Default" / "GPUCache" / "c")) << "nothing after the failure is touched";
}

}  // namespace
}  // namespace orvane::browser
