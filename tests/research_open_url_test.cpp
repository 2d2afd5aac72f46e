// open_url: which links are refused, and that an allowed one reaches the
// system's default handler intact. The handler is a fake browser registered in
// a temporary XDG configuration, so the real GIO lookup and launch run.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "research/open_url.h"
#include "support/test_env.h"
#include "platform/fake/seams_of.h"

namespace orvane::research {
namespace {
namespace fs = std::filesystem;
using platform::fake::seams_of;

class RecordingOpener final : public platform::UrlOpener {
 public:
  Status open(const std::string& url) override {
    opened.push_back(url);
    if (failure) return make_error(*failure);
    return ok_status();
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

std::string refusal(const std::string& shown) {
  return "Refusing to open '" + shown + "': only http and https URLs are allowed.";
}

TEST(OpenUrl, RefusesAllButLowerCaseHttpAndHttps) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\u3000", ""},
      {"ftp://example.com/", "ftp://example.com/"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"HTTPS://example.com/", "HTTPS://example.com/"},
      {"Http://example.com/", "Http://example.com/"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"http:/example.com", "http:/example.com"},
      {"  httpx://example.com  ", "httpx://example.com"},
      {"/usr/bin/xterm", "/usr/bin/xterm"},
  };
  for (const auto& [url, shown] : cases) {
    RecordingOpener opener;
    auto reply = open_url(seams_of(opener), url);
    ASSERT_FALSE(reply.ok()) << url;
    EXPECT_EQ(reply.error().message, refusal(shown));
    EXPECT_TRUE(opener.opened.empty()) << url;
  }
}

TEST(OpenUrl, HandsTheTrimmedLinkToTheOpener) {
  RecordingOpener opener;
  auto reply = open_url(seams_of(opener), "\u00a0 https://example.com/a?b=c \n");
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/a?b=c"});

  opener.failure = "No application is registered as handling this file";
  reply = open_url(seams_of(opener), " http://example.com/ ");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message, "Failed to open 'http://example.com/': No application is registered as handling this file");
}

// A temporary desktop whose default browser is a script writing its arguments to a file.
class FakeDesktop {
 public:
  FakeDesktop() {
    const fs::path root = home_.home() / "desktop";
    data_ = root / "data";
    config_ = root / "config";
    empty_ = root / "empty";
    fs::create_directories(data_ / "applications");
    fs::create_directories(config_);
    fs::create_directories(empty_);
    opened_ = root / "opened.txt";
  }

  /// Installs the fake browser and makes it the default for web links.
  void install_browser() {
    const fs::path root = opened_.parent_path();
    const fs::path handler = root / "browser.sh";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (root / "opened.tmp").string() << "\"\nmv \""
                           << (root / "opened.tmp").string() << "\" \"" << opened_.string() << "\"\n";
    fs::permissions(handler, fs::perms::owner_all);
    std::ofstream(data_ / "applications" / "fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(config_ / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                                                "x-scheme-handler/https=fake-browser.desktop\n";
  }

  /// Only this desktop's folders: no system-wide handler can answer.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_DATA_HOME", data_.string()},     {"XDG_CONFIG_HOME", config_.string()},
            {"XDG_DATA_DIRS", empty_.string()},    {"XDG_CONFIG_DIRS", empty_.string()},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}};
  }

  /// What the fake browser was given, once it has run (it is started detached).
  std::optional<std::string> opened_with(std::chrono::seconds patience) const {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(opened_)) {
        std::ifstream in(opened_);
        std::string text, line;
        while (std::getline(in, line)) text += line + "\n";
        return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  testing::TempHome home_;
  fs::path data_, config_, empty_, opened_;
};

TEST(OpenUrl, OpensTheDefaultBrowserWithTheLinkAsOneArgument) {
  FakeDesktop desktop;
  desktop.install_browser();
  // Shell syntax in the link stays text: the handler gets an argument list, not a command line.
  const std::string link = "https://example.com/a b?q=1&r=$(touch pwned)'\";x";
  auto result = testing::run_invoke("open_url", json{{"url", "  " + link + "\n"}}.dump(), desktop.env());
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "null");
  EXPECT_EQ(desktop.opened_with(std::chrono::seconds(20)), link + "\n");
}

TEST(OpenUrl, ReportsASystemWithoutABrowser) {
  FakeDesktop desktop;  // no browser installed
  auto result = testing::run_invoke("open_url", R"({"url":"https://example.com/"})", desktop.env());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out.rfind("Failed to open 'https://example.com/': ", 0), 0u) << result.out;
  EXPECT_GT(result.out.size(), std::string("Failed to open 'https://example.com/': ").size()) << "the system's reason";

  auto refused = testing::run_invoke("open_url", R"({"url":"FILE:///etc/passwd"})", desktop.env());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, refusal("FILE:///etc/passwd"));
}

}  // namespace
}  // namespace orvane::research
