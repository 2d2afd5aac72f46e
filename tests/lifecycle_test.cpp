// The app's handlers around the shell, driven through a fake shell: the tray
// menu and clicks, the toggle, set-up's lines, the update checks they start
// (against a fake release server), and the URL-opening pattern.
#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "config/config.h"
#include "core/log.h"
#include "support/fake_http_server.h"

namespace orvane::app {
namespace {

// Records each window action as a string in `actions`, so a test can compare the whole sequence.
// `visible` follows show and hide. emit is the only method that locks, since update checks call it
// from worker threads.
class FakeShell : public platform::Shell {
 public:
  bool visible = true;
  std::vector<std::string> actions;
  std::optional<std::string> shortcut_error;
  std::function<void()> shortcut;
  std::mutex emit_mutex;
  std::condition_variable emit_changed;
  std::vector<std::pair<std::string, json>> emitted;

  bool is_visible() override { return visible; }
  void show() override {
    visible = true;
    actions.push_back("show");
  }
  void hide() override {
    visible = false;
    actions.push_back("hide");
  }
  void focus() override { actions.push_back("focus"); }
  // Update checks emit from worker threads.
  void emit(const std::string& event, const json& payload) override {
    std::lock_guard lock(emit_mutex);
    emitted.emplace_back(event, payload);
    emit_changed.notify_all();
  }
  // Waits up to 20 seconds for `count` events, then returns a copy of whatever arrived. On a
  // timeout the caller's size assertion fails instead of the test hanging.
  std::vector<std::pair<std::string, json>> wait_for_emits(size_t count) {
    std::unique_lock lock(emit_mutex);
    emit_changed.wait_for(lock, std::chrono::seconds(20), [&] { return emitted.size() >= count; });
    return emitted;
  }
  // The attempt is recorded before shortcut_error is checked, so a refused registration still
  // shows in `actions`. The handler is kept only on success.
  Status register_shortcut(const std::string& accelerator, std::function<void()> handler) override {
    actions.push_back("register " + accelerator);
    if (shortcut_error) return make_error(*shortcut_error);
    shortcut = std::move(handler);
    return ok_status();
  }
};

using platform::TrayEvent;
using platform::TrayEventKind;
using orvane::testing::FakeHttpServer;

// A release listing that answers with one record; `tag` decides whether it is newer.
class FakeReleases {
 public:
  // Every request gets status 200 and the same single record, whatever its two string parameters
  // hold. The asset name ends in .deb, matching the installer_suffix that settings() sets.
  explicit FakeReleases(std::string tag)
      : server_([tag](const std::string&, const std::string&) {
          const json record = {{"tag_name", tag},
                               {"assets", json::array({{{"name", "orvane-bot.deb"},
                                                        {"browser_download_url", "https://github.com/a.deb"}}})}};
          return FakeHttpServer::reply(200, "OK", record.dump());
        }) {}
  // Starts from the configured settings and only repoints listing_url at this object's server. The
  // URL works only while this FakeReleases is alive.
  updater::UpdaterSettings settings() const {
    auto s = updater::configured_settings();
    s.listing_url = server_.url("/releases/latest");
    s.installer_suffix = ".deb";
    return s;
  }

 private:
  FakeHttpServer server_;
};

TEST(Tray, MenuRowsInOrder) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& item : tray_menu()) rows.emplace_back(item.id, item.title);
  // Rows with an empty id and title sit between the groups. The quit row must come last.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"show", "Show Window"},
                                                                    {"hide", "Hide Window"},
                                                                    {"", ""},
                                                                    {"check_updates", "Check for Updates"},
                                                                    {"", ""},
                                                                    {"quit", "Quit Orvane Bot"}}));
}

// A left click toggles the window: a visible one is hidden, a hidden one is shown then focused.
// Right and double clicks, and an unknown menu id, must leave no action.
TEST(Tray, EventsActOnTheWindow) {
  struct Case {
    bool visible_before;
    TrayEvent event;
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {true, {TrayEventKind::LeftClick, ""}, {"hide"}},
      {false, {TrayEventKind::LeftClick, ""}, {"show", "focus"}},
      {true, {TrayEventKind::MenuItem, "show"}, {"show", "focus"}},
      {false, {TrayEventKind::MenuItem, "hide"}, {"hide"}},
      {true, {TrayEventKind::RightClick, ""}, {}},
      {true, {TrayEventKind::DoubleClick, ""}, {}},
      {true, {TrayEventKind::MenuItem, "unknown"}, {}},
  };
  FakeReleases releases("v0.1.19");
  for (const auto& c : cases) {
    FakeShell shell;
    shell.visible = c.visible_before;
    on_tray_event(shell, c.event, releases.settings());
    EXPECT_EQ(shell.actions, c.actions) << c.event.menu_id;
  }
}

TEST(Tray, CheckForUpdatesBringsUpTheWindowAndAnswersThereWithUpdateStatus) {
  // v0.2.0 must count as newer than the running build and v0.1.19 must not.
  for (const auto& [tag, available] : {std::pair<std::string, bool>{"v0.2.0", true}, {"v0.1.19", false}}) {
    FakeReleases releases(tag);
    FakeShell shell;
    // The answer is a notice in the window: a hidden window would tell nobody.
    shell.visible = false;
    on_tray_event(shell, {TrayEventKind::MenuItem, "check_updates"}, releases.settings());
    EXPECT_EQ(shell.actions, (std::vector<std::string>{"show", "focus"}));
    EXPECT_TRUE(shell.visible);
    // The check answers from another thread, so the event comes after on_tray_event returns and
    // must be waited for.
    const auto emitted = shell.wait_for_emits(1);
    ASSERT_EQ(emitted.size(), 1u) << tag;
    EXPECT_EQ(emitted[0].first, "update-status");
    EXPECT_EQ(emitted[0].second["available"], available) << tag;
  }
  // A failed lookup is sent too.
  auto down = updater::configured_settings();
  // The listing URL points at FakeHttpServer::closed_port(), so the fetch fails. The failure must
  // still produce an update-status event whose error starts with the fetch prefix.
  down.listing_url = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port()) + "/releases/latest";
  FakeShell shell;
  on_tray_event(shell, {TrayEventKind::MenuItem, "check_updates"}, down);
  const auto emitted = shell.wait_for_emits(1);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "update-status");
  // rfind(prefix, 0) returns 0 only when the text begins with the prefix.
  EXPECT_EQ(emitted[0].second["error"].get<std::string>().rfind("Failed to fetch release: ", 0), 0u);
}

TEST(Tray, QuitEndsTheProcessWithCodeZero) {
  FakeShell shell;
  // Quitting ends the process, so EXPECT_EXIT runs it in a child. The empty pattern accepts any
  // stderr.
  EXPECT_EXIT(on_tray_event(shell, {TrayEventKind::MenuItem, "quit"}), ::testing::ExitedWithCode(0), "");
}

// Set-up with the start-up check far off, so only set-up's own lines show.
void setup_without_check(FakeShell& shell) {
  // A failing listing URL plus a 24-hour delay keeps the start-up check from logging or emitting
  // during the test.
  auto settings = updater::configured_settings();
  settings.listing_url = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port()) + "/releases/latest";
  setup_app(shell, settings, std::chrono::hours(24));
}

TEST(Setup, RegistersTheShortcutThatTogglesTheWindow) {
  // The filter must allow info for these lines to be written at all. It is reset at the end,
  // because the filter is shared by later tests.
  log::set_filter("orvane_desktop=info");
  FakeShell shell;
  ::testing::internal::CaptureStderr();
  setup_without_check(shell);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("INFO orvane_desktop] Orvane Bot started successfully!\n"), std::string::npos);
  EXPECT_NE(out.find("INFO orvane_desktop] Global shortcut registered: Ctrl+Shift+Space\n"), std::string::npos);
  EXPECT_EQ(out.find("ERROR"), std::string::npos);
  ASSERT_TRUE(shell.shortcut);
  // The window starts visible, so the first press hides it and the second shows and focuses it.
  shell.shortcut();
  shell.shortcut();
  EXPECT_EQ(shell.actions, (std::vector<std::string>{"register Ctrl+Shift+Space", "hide", "show", "focus"}));
  log::set_filter("");
}

TEST(Setup, ARefusedShortcutIsLoggedAndStartUpGoesOn) {
  log::set_filter("orvane_desktop=info");
  FakeShell shell;
  shell.shortcut_error = "the key combination is already taken by another program";
  ::testing::internal::CaptureStderr();
  setup_without_check(shell);
  std::string out = ::testing::internal::GetCapturedStderr();
  auto error_at = out.find("ERROR orvane_desktop] Failed to register global shortcut: the key combination is already taken");
  auto started_at = out.find("Orvane Bot started successfully!");
  auto registered_at = out.find("Global shortcut registered: Ctrl+Shift+Space");
  ASSERT_NE(error_at, std::string::npos);
  // The order must hold: the registration error, then the start-up line, then the registered line.
  // Start-up goes on after the refusal.
  EXPECT_LT(error_at, started_at);
  EXPECT_LT(started_at, registered_at);
  log::set_filter("");
}

TEST(Setup, StartsTheStartUpCheckThatAnnouncesANewerRelease) {
  FakeReleases newer("v0.1.100");
  FakeShell shell;
  // A 10 ms delay starts the check almost at once. The leading "v" of v0.1.100 is expected to be
  // stripped in the announced version.
  setup_app(shell, newer.settings(), std::chrono::milliseconds(10));
  const auto emitted = shell.wait_for_emits(1);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "update-available");
  EXPECT_EQ(emitted[0].second["info"]["version"], "0.1.100");
  EXPECT_EQ(emitted[0].second["available"], true);
}

TEST(OpenPattern, OnlyMailTelephoneAndWebLinksPass) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/page", true}, {"http://a.b", true},          {"mailto:someone@example.com", true},
      {"tel:5551234", true},              {"file:///etc/passwd", false}, {"/home/user/file.txt", false},
      {"javascript:alert(1)", false},     {"https://", false},           {"https://-bad", false},
      {" https://example.com", false},    {"HTTPS://example.com", false}, {"ftp://example.com", false},
  };
  // Leading spaces, an upper-case scheme, ftp, file, javascript, a missing host and a host
  // starting with "-" are all refused.
  for (const auto& [url, allowed] : cases) EXPECT_EQ(config::url_may_open(url), allowed) << url;
}

}  // namespace
}  // namespace orvane::app
