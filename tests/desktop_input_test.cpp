// The desktop input commands over a recording input system: which backend
// operations each command performs and in what order, that refused arguments
// send nothing (not even an open), that a drag and a combination let go of
// what they hold after an injected failure, and every limit at its boundary
// with its exact sentence. Registration in the command table is checked
// through the real router.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "desktop_control/input_commands.h"
#include "desktop_control/names.h"
#include "platform/fake/fake_input.h"

namespace orvane {
namespace {
using desktop_control::DesktopInput;
using platform::fake::FakeInput;
using Log = std::vector<std::string>;

const std::string kBackendTail =
    ". On macOS grant Accessibility permission; on Linux an X11 or supported Wayland session is required.";
std::string backend(const std::string& cause) { return "Desktop control backend unavailable: " + cause + kBackendTail; }

std::string outcome(const Reply& reply) { return reply.ok() ? "-> " + reply.value().dump() : reply.error().message; }

// Drag moves after the press: ten steps ending on the target.
Log drag_steps(int fx, int fy, int tx, int ty) {
  Log steps;
  for (int i = 1; i <= 10; ++i) {
    steps.push_back("move " + std::to_string(fx + (tx - fx) * i / 10) + " " + std::to_string(fy + (ty - fy) * i / 10));
  }
  return steps;
}

Log concat(std::initializer_list<Log> parts) {
  Log all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Case {
  std::string name;
  std::function<Reply(DesktopInput&)> call;
  std::string reply;
  Log log;
};

TEST(DesktopInput, EachCommandSendsItsOperationsInOrder) {
  const std::vector<Case> cases = {
      {"click default button", [](auto& in) { return in.mouse_click(10, 20, std::nullopt); }, "-> null",
       {"open", "move 10 20", "button left click", "close"}},
      {"click Secondary between blanks", [](auto& in) { return in.mouse_click(1, 2, " Secondary "); }, "-> null",
       {"open", "move 1 2", "button right click", "close"}},
      {"click wheel", [](auto& in) { return in.mouse_click(-5, 7, "WHEEL"); }, "-> null",
       {"open", "move -5 7", "button middle click", "close"}},
      {"double click is always left, no pause", [](auto& in) { return in.double_click(3, 4); }, "-> null",
       {"open", "move 3 4", "button left click", "button left click", "close"}},
      {"drag with middle button in steps",
       [](auto& in) { return in.mouse_drag(0, 0, 100, -50, "middle"); }, "-> null",
       concat({{"open", "move 0 0", "button middle press"}, drag_steps(0, 0, 100, -50),
               {"button middle release", "close"}})},
      {"scroll down three", [](auto& in) { return in.scroll(3, std::nullopt); }, "-> null",
       {"open", "scroll vertical 3", "close"}},
      {"scroll left two", [](auto& in) { return in.scroll(-2, true); }, "-> null",
       {"open", "scroll horizontal -2", "close"}},
      {"type text", [](auto& in) { return in.keyboard_input("Hé€中😀\n\t"); }, "-> null",
       {"open", "type Hé€中😀\n\t", "close"}},
      {"empty text opens nothing", [](auto& in) { return in.keyboard_input(""); }, "-> null", {}},
      {"key A is the key of a", [](auto& in) { return in.key_press("A"); }, "-> null",
       {"open", "key a click", "close"}},
      {"key PageDown between blanks", [](auto& in) { return in.key_press(" PageDown "); }, "-> null",
       {"open", "key pagedown click", "close"}},
      {"key F12", [](auto& in) { return in.key_press("F12"); }, "-> null", {"open", "key f12 click", "close"}},
      {"key of a non-ASCII character, lower-cased", [](auto& in) { return in.key_press("É"); }, "-> null",
       {"open", "key é click", "close"}},
      {"combination ctrl shift t",
       [](auto& in) { return in.key_combination({"ctrl", "shift", "t"}); }, "-> null",
       {"open", "key ctrl press", "key shift press", "key t click", "key shift release", "key ctrl release",
        "close"}},
      {"combination of one key", [](auto& in) { return in.key_combination({"Enter"}); }, "-> null",
       {"open", "key enter click", "close"}},
      {"combination with cmd and option names",
       [](auto& in) { return in.key_combination({"cmd", "option", "del"}); }, "-> null",
       {"open", "key meta press", "key alt press", "key delete click", "key alt release", "key meta release",
        "close"}},
      {"screen size", [](auto& in) { return in.screen_size(); }, R"(-> {"width":1600,"height":1000})",
       {"open", "size", "close"}},
      {"pointer", [](auto& in) { return in.mouse_position(); }, R"(-> {"x":0,"y":0})", {"open", "pointer", "close"}},
  };
  for (const auto& c : cases) {
    FakeInput fake;
    DesktopInput input(fake);
    EXPECT_EQ(outcome(c.call(input)), c.reply) << c.name;
    EXPECT_EQ(fake.log, c.log) << c.name;
  }
}

TEST(DesktopInput, RefusedArgumentsSendNothing) {
  const std::vector<Case> cases = {
      {"unknown button", [](auto& in) { return in.mouse_click(1, 1, " Back "); },
       "Invalid input: unknown mouse button 'back' (expected left, right or middle)", {}},
      {"unknown drag button", [](auto& in) { return in.mouse_drag(1, 1, 2, 2, "x1"); },
       "Invalid input: unknown mouse button 'x1' (expected left, right or middle)", {}},
      {"combined key name quoted as sent", [](auto& in) { return in.key_press("Ctrl+C"); },
       "Invalid input: unknown key name 'Ctrl+C'", {}},
      {"empty key name", [](auto& in) { return in.key_press(""); }, "Invalid input: unknown key name ''", {}},
      {"blank key name", [](auto& in) { return in.key_press("  "); }, "Invalid input: unknown key name '  '", {}},
      {"two characters", [](auto& in) { return in.key_press("ab"); }, "Invalid input: unknown key name 'ab'", {}},
      {"f13", [](auto& in) { return in.key_press("F13"); }, "Invalid input: unknown key name 'F13'", {}},
      {"unknown middle key", [](auto& in) { return in.key_combination({"ctrl", "xyz", "v"}); },
       "Invalid input: unknown key name 'xyz'", {}},
      {"unknown last key", [](auto& in) { return in.key_combination({"ctrl", "v "," nope"}); },
       "Invalid input: unknown key name ' nope'", {}},
      {"empty combination", [](auto& in) { return in.key_combination({}); }, "Invalid input: empty key combination",
       {}},
  };
  for (const auto& c : cases) {
    FakeInput fake;
    DesktopInput input(fake);
    EXPECT_EQ(outcome(c.call(input)), c.reply) << c.name;
    EXPECT_EQ(fake.log, c.log) << c.name;
  }
}

TEST(DesktopInput, LimitsAtTheirBoundaries) {
  const std::string too_long = "Invalid input: text exceeds the 10000 character limit for a single keystroke batch";
  const std::string wide(10000, 'a');
  std::string wide_cjk;
  for (int i = 0; i < 10000; ++i) wide_cjk += "中";  // 30,000 bytes, 10,000 characters
  const std::vector<Case> cases = {
      {"10000 characters", [&](auto& in) { return in.keyboard_input(wide); }, "-> null",
       {"open", "type " + wide, "close"}},
      {"10000 characters of three bytes", [&](auto& in) { return in.keyboard_input(wide_cjk); }, "-> null",
       {"open", "type " + wide_cjk, "close"}},
      {"10001 characters", [&](auto& in) { return in.keyboard_input(wide + "b"); }, too_long, {}},
      {"largest scroll", [](auto& in) { return in.scroll(1000, false); }, "-> null",
       {"open", "scroll vertical 1000", "close"}},
      {"smallest scroll", [](auto& in) { return in.scroll(-1000, true); }, "-> null",
       {"open", "scroll horizontal -1000", "close"}},
      {"scroll past the notch limit", [](auto& in) { return in.scroll(1001, std::nullopt); },
       "Invalid input: scroll amount 1001 is beyond the limit of 1000 notches in one call", {}},
      {"negative scroll past the notch limit", [](auto& in) { return in.scroll(-1001, true); },
       "Invalid input: scroll amount -1001 is beyond the limit of 1000 notches in one call", {}},
      {"scroll of the largest amount", [](auto& in) { return in.scroll(INT32_MAX, std::nullopt); },
       "Invalid input: scroll amount 2147483647 is beyond the limit of 1000 notches in one call", {}},
      {"scroll of the smallest amount", [](auto& in) { return in.scroll(INT32_MIN, std::nullopt); },
       "Invalid input: scroll amount -2147483648 is beyond the limit of 1000 notches in one call", {}},
      {"click at the largest coordinate", [](auto& in) { return in.mouse_click(32767, -32768, std::nullopt); },
       "-> null", {"open", "move 32767 -32768", "button left click", "close"}},
      {"click past it", [](auto& in) { return in.mouse_click(32768, 0, std::nullopt); },
       "Invalid input: point (32768, 0) is outside the coordinate range -32768 to 32767", {}},
      {"double click below it", [](auto& in) { return in.double_click(0, -32769); },
       "Invalid input: point (0, -32769) is outside the coordinate range -32768 to 32767", {}},
      {"drag to a far target moves nothing", [](auto& in) { return in.mouse_drag(10, 10, 70000, 10, std::nullopt); },
       "Invalid input: point (70000, 10) is outside the coordinate range -32768 to 32767", {}},
  };
  for (const auto& c : cases) {
    FakeInput fake;
    fake.range = {INT16_MIN, INT16_MAX};
    DesktopInput input(fake);
    EXPECT_EQ(outcome(c.call(input)), c.reply) << c.name;
    EXPECT_EQ(fake.log, c.log) << c.name;
  }
}

TEST(DesktopInput, FailuresReleaseWhatIsHeldAndReportTheFirstError) {
  struct FailCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> failures;  // line prefix, error text
    std::function<Reply(DesktopInput&)> call;
    std::string reply;
    Log log;
  };
  const std::vector<FailCase> cases = {
      {"backend cannot open", {{"open", "cannot open X display ':99'"}},
       [](auto& in) { return in.mouse_click(1, 1, std::nullopt); }, backend("cannot open X display ':99'"),
       {"open !failed"}},
      {"click's move fails", {{"move", "lost"}}, [](auto& in) { return in.mouse_click(1, 1, std::nullopt); },
       backend("lost"), {"open", "move 1 1 !failed", "close"}},
      {"drag's first move fails: nothing pressed", {{"move 0 0", "gone"}},
       [](auto& in) { return in.mouse_drag(0, 0, 10, 10, std::nullopt); }, backend("gone"),
       {"open", "move 0 0 !failed", "close"}},
      {"drag's press fails", {{"button left press", "busy"}},
       [](auto& in) { return in.mouse_drag(0, 0, 10, 10, std::nullopt); }, backend("busy"),
       {"open", "move 0 0", "button left press !failed", "close"}},
      {"drag's travel fails: button still released, move error reported",
       {{"move 5 5", "travel"}, {"button left release", "release"}},
       [](auto& in) { return in.mouse_drag(0, 0, 10, 10, std::nullopt); }, backend("travel"),
       {"open", "move 0 0", "button left press", "move 1 1", "move 2 2", "move 3 3", "move 4 4", "move 5 5 !failed",
        "button left release !failed", "close"}},
      {"drag's release fails", {{"button right release", "stuck"}},
       [](auto& in) { return in.mouse_drag(0, 0, 10, 0, "right"); }, backend("stuck"),
       concat({{"open", "move 0 0", "button right press"}, drag_steps(0, 0, 10, 0),
               {"button right release !failed", "close"}})},
      {"combination: a press fails, earlier keys released, no click", {{"key shift press", "no shift"}},
       [](auto& in) { return in.key_combination({"ctrl", "shift", "alt", "t"}); }, backend("no shift"),
       {"open", "key ctrl press", "key shift press !failed", "key ctrl release", "close"}},
      {"combination: the click fails, all released in reverse, release errors ignored",
       {{"key t click", "no t"}, {"key shift release", "ignored"}},
       [](auto& in) { return in.key_combination({"ctrl", "shift", "t"}); }, backend("no t"),
       {"open", "key ctrl press", "key shift press", "key t click !failed", "key shift release !failed",
        "key ctrl release", "close"}},
      {"typing fails", {{"type", "a NUL character cannot be typed"}},
       [](auto& in) { return in.keyboard_input(std::string("a\0b", 3)); }, backend("a NUL character cannot be typed"),
       {"open", std::string("type a\0b !failed", 16), "close"}},
      {"scroll fails", {{"scroll", "no wheel"}}, [](auto& in) { return in.scroll(1, std::nullopt); },
       backend("no wheel"), {"open", "scroll vertical 1 !failed", "close"}},
      {"size fails", {{"size", "no randr"}}, [](auto& in) { return in.screen_size(); }, backend("no randr"),
       {"open", "size !failed", "close"}},
      {"pointer fails", {{"pointer", "elsewhere"}}, [](auto& in) { return in.mouse_position(); }, backend("elsewhere"),
       {"open", "pointer !failed", "close"}},
  };
  for (const auto& c : cases) {
    FakeInput fake;
    for (const auto& [prefix, text] : c.failures) fake.fail_on(prefix, text);
    DesktopInput input(fake);
    EXPECT_EQ(outcome(c.call(input)), c.reply) << c.name;
    EXPECT_EQ(fake.log, c.log) << c.name;
  }
}

TEST(DesktopInput, ScreenSizeWithoutAPrimaryDisplayIsNoDisplay) {
  for (auto size : {platform::ScreenSize{0, 0}, platform::ScreenSize{1600, 0}, platform::ScreenSize{-1, 10}}) {
    FakeInput fake;
    fake.size = size;
    EXPECT_EQ(outcome(DesktopInput(fake).screen_size()), "No display was detected.");
  }
}

// The commands run on the blocking pool: two sent at once still open one
// session at a time, so their keys never interleave.
TEST(DesktopInput, OneSessionAtATime) {
  FakeInput fake;
  // Each typed text takes a while, long enough for the other to start.
  fake.fail_when = [](const std::string& line) {
    if (line.starts_with("type")) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return ok_status();
  };
  std::thread first([&] { EXPECT_TRUE(DesktopInput(fake).keyboard_input("first").ok()); });
  std::thread second([&] { EXPECT_TRUE(DesktopInput(fake).keyboard_input("second").ok()); });
  first.join();
  second.join();
  ASSERT_EQ(fake.log.size(), 6u);
  for (size_t session = 0; session < 2; ++session) {
    EXPECT_EQ(fake.log[session * 3], "open");
    EXPECT_TRUE(fake.log[session * 3 + 1].starts_with("type ")) << fake.log[session * 3 + 1];
    EXPECT_EQ(fake.log[session * 3 + 2], "close");
  }
}

TEST(DesktopInput, PermissionCommandsAlwaysGrant) {
  EXPECT_EQ(outcome(desktop_control::check_permissions()), R"(-> {"screen_recording":true,"accessibility":true})");
  EXPECT_EQ(outcome(desktop_control::request_screen_recording_permission()), "-> true");
  EXPECT_EQ(outcome(desktop_control::request_accessibility_permission()), "-> true");
}

TEST(DesktopInput, CommandsAreRegisteredWithTheirModesAndArgumentKeys) {
  const Router router(app::command_table(app::system_seams()));
  const std::map<std::string, Mode> modes = {
      // What opens an input session waits on the X server (a drag and typing
      // take their time): none of it holds the window.
      {"simulate_mouse_click", Mode::Blocking},  {"simulate_double_click", Mode::Blocking},
      {"simulate_mouse_drag", Mode::Blocking},   {"simulate_scroll", Mode::Blocking},
      {"simulate_keyboard_input", Mode::Blocking}, {"simulate_key_press", Mode::Blocking},
      {"simulate_key_combination", Mode::Blocking}, {"get_screen_size", Mode::Blocking},
      {"get_mouse_position", Mode::Blocking},    {"check_permissions", Mode::Sync},
      {"request_screen_recording_permission", Mode::Sync}, {"request_accessibility_permission", Mode::Sync},
      {"list_displays", Mode::Sync},         {"take_screenshot", Mode::Blocking},
      {"vision_read_text", Mode::Blocking},
  };
  for (const auto& [name, mode] : modes) {
    auto found = std::find_if(router.table().begin(), router.table().end(),
                              [&](const CommandSpec& spec) { return spec.name == name; });
    ASSERT_NE(found, router.table().end()) << name;
    EXPECT_EQ(found->mode, mode) << name;
  }
  // Arguments decode by their exact keys before any command code runs.
  const std::vector<std::tuple<std::string, json, std::string>> refusals = {
      {"simulate_mouse_click", {{"x", 1}}, "invalid args `y` for command `simulate_mouse_click`: command "
                                           "simulate_mouse_click missing required key y"},
      {"simulate_mouse_click", {{"x", 1}, {"y", 2}, {"button", 3}},
       "invalid args `button` for command `simulate_mouse_click`: invalid type: integer `3`, expected a string"},
      {"simulate_double_click", {{"x", 1}, {"y", "2"}},
       "invalid args `y` for command `simulate_double_click`: invalid type: string \"2\", expected i32"},
      {"simulate_mouse_drag", {{"fromX", 1}, {"fromY", 2}, {"toX", 3}},
       "invalid args `toY` for command `simulate_mouse_drag`: command simulate_mouse_drag missing required key toY"},
      {"simulate_scroll", {{"amount", 1}, {"horizontal", "yes"}},
       "invalid args `horizontal` for command `simulate_scroll`: invalid type: string \"yes\", expected a boolean"},
      {"simulate_scroll", {{"amount", 2147483648LL}},
       "invalid args `amount` for command `simulate_scroll`: invalid value: integer `2147483648`, expected i32"},
      {"simulate_keyboard_input", json::object(),
       "invalid args `text` for command `simulate_keyboard_input`: command simulate_keyboard_input missing "
       "required key text"},
      {"simulate_key_press", {{"name", "a"}},
       "invalid args `key` for command `simulate_key_press`: command simulate_key_press missing required key key"},
      {"simulate_key_combination", {{"keys", "ctrl"}},
       "invalid args `keys` for command `simulate_key_combination`: invalid type: string \"ctrl\", expected a "
       "sequence"},
      {"take_screenshot", {{"displayId", -1}},
       "invalid args `displayId` for command `take_screenshot`: invalid value: integer `-1`, expected u32"},
      {"vision_read_text", {{"image", "x"}},
       "invalid args `imageBase64` for command `vision_read_text`: command vision_read_text missing required key "
       "imageBase64"},
  };
  for (const auto& [name, args, sentence] : refusals) {
    EXPECT_EQ(outcome(router.invoke_inline(name, args)), sentence) << name;
  }
}

}  // namespace
}  // namespace orvane
