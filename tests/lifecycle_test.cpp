// The app's handlers around the shell, driven through a fake shell: the tray
// menu and clicks, the toggle, set-up's lines, and the URL-opening pattern.
#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include "app/config.h"
#include "core/log.h"

namespace orvane::app {
namespace {

class FakeShell : public platform::Shell {
 public:
  bool visible = true;
  std::vector<std::string> actions;
  std::optional<std::string> shortcut_error;
  std::function<void()> shortcut;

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
  void emit(const std::string& event, const json&) override { actions.push_back("emit " + event); }
  Status register_shortcut(const std::string& accelerator, std::function<void()> handler) override {
    actions.push_back("register " + accelerator);
    if (shortcut_error) return make_error(*shortcut_error);
    shortcut = std::move(handler);
    return ok_status();
  }
};

using platform::TrayEvent;
using platform::TrayEventKind;

TEST(Tray, MenuRowsInOrder) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& item : tray_menu()) rows.emplace_back(item.id, item.title);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"show", "Show Window"},
                                                                    {"hide", "Hide Window"},
                                                                    {"", ""},
                                                                    {"check_updates", "Check for Updates"},
                                                                    {"", ""},
                                                                    {"quit", "Quit Orvane Bot"}}));
}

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
      {true, {TrayEventKind::MenuItem, "check_updates"}, {}},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell.visible = c.visible_before;
    on_tray_event(shell, c.event);
    EXPECT_EQ(shell.actions, c.actions) << c.event.menu_id;
  }
}

TEST(Tray, QuitEndsTheProcessWithCodeZero) {
  FakeShell shell;
  EXPECT_EXIT(on_tray_event(shell, {TrayEventKind::MenuItem, "quit"}), ::testing::ExitedWithCode(0), "");
}

TEST(Setup, RegistersTheShortcutThatTogglesTheWindow) {
  log::set_filter("orvane_desktop=info");
  FakeShell shell;
  ::testing::internal::CaptureStderr();
  setup_app(shell);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("INFO orvane_desktop] Orvane Bot started successfully!\n"), std::string::npos);
  EXPECT_NE(out.find("INFO orvane_desktop] Global shortcut registered: Ctrl+Shift+Space\n"), std::string::npos);
  EXPECT_EQ(out.find("ERROR"), std::string::npos);
  ASSERT_TRUE(shell.shortcut);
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
  setup_app(shell);
  std::string out = ::testing::internal::GetCapturedStderr();
  auto error_at = out.find("ERROR orvane_desktop] Failed to register global shortcut: the key combination is already taken");
  auto started_at = out.find("Orvane Bot started successfully!");
  auto registered_at = out.find("Global shortcut registered: Ctrl+Shift+Space");
  ASSERT_NE(error_at, std::string::npos);
  EXPECT_LT(error_at, started_at);
  EXPECT_LT(started_at, registered_at);
  log::set_filter("");
}

TEST(OpenPattern, OnlyMailTelephoneAndWebLinksPass) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/page", true}, {"http://a.b", true},          {"mailto:someone@example.com", true},
      {"tel:5551234", true},              {"file:///etc/passwd", false}, {"/home/user/file.txt", false},
      {"javascript:alert(1)", false},     {"https://", false},           {"https://-bad", false},
      {" https://example.com", false},    {"HTTPS://example.com", false}, {"ftp://example.com", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_may_open(url), allowed) << url;
}

}  // namespace
}  // namespace orvane::app
