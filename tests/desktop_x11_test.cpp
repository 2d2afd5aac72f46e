// The desktop commands against real X servers: each test starts its own Xvfb,
// so pointer moves, typing and root-window colours never reach another test.
// A small GTK window (tests/support/input_fixture.py) reports what it receives:
// clicks, double clicks, drags, scrolls, key order in combinations, and typed
// Unicode text landing whole in an entry. Screenshots are checked for size,
// colour order and alpha on a root painted by xsetroot, over MIT-SHM and the
// XGetImage fallback and on a 16-bit screen. X errors and a server that goes
// away end the command, never the process.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/base64.h"
#include "desktop_control/displays.h"
#include "desktop_control/input_commands.h"
#include "image/image_codec.h"
#include "platform/input_backend.h"
#include "platform/x11/x11_display_source.h"
#include "platform/x11/x_connection.h"
#include "support/test_env.h"
#include "support/x_server.h"

namespace orvane {
namespace {
using namespace std::chrono_literals;
using testing::LineProcess;
using testing::XServer;

const std::string kBackendTail =
    ". On macOS grant Accessibility permission; on Linux an X11 or supported Wayland session is required.";

struct Desk {
  std::unique_ptr<XServer> server = XServer::start_xvfb();
  Desk() { setenv("DISPLAY", server->display().c_str(), 1); }

  // One command through orvane-invoke on this display: "-> reply" or the sentence.
  std::string call(const std::string& name, const json& args = json::object()) const {
    auto result = testing::run_invoke(name, args.dump(), {{"DISPLAY", server->display()}});
    return result.exit_code == 0 ? "-> " + result.out : result.out;
  }
  json reply(const std::string& name, const json& args = json::object()) const {
    const std::string out = call(name, args);
    EXPECT_TRUE(out.starts_with("-> ")) << name << ": " << out;
    return out.starts_with("-> ") ? json::parse(out.substr(3)) : json();
  }
};

// The GTK window and what it reports.
struct Fixture {
  LineProcess process;
  json ready;
  Fixture(const Desk& desk, const std::vector<std::string>& flags = {})
      : process([&] {
          std::vector<std::string> argv{"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/input_fixture.py"};
          argv.insert(argv.end(), flags.begin(), flags.end());
          return argv;
        }(),
                {{"DISPLAY", desk.server->display()}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}}) {
    auto line = process.next_line(20s);
    EXPECT_TRUE(line.has_value()) << "the fixture window did not come up";
    if (line) ready = json::parse(*line);
    EXPECT_EQ(ready.value("event", ""), "ready");
  }
  // Centre of a part named in the ready line, offset.
  std::pair<int, int> point(const std::string& part, int dx = 0, int dy = 0) const {
    const auto& r = ready[part];
    return {r[0].get<int>() + r[2].get<int>() / 2 + dx, r[1].get<int>() + r[3].get<int>() / 2 + dy};
  }
  // Events until `done` says so (or nothing more comes for a while).
  std::vector<json> events_until(const std::function<bool(const json&)>& done, std::chrono::milliseconds wait = 5s) {
    std::vector<json> seen;
    while (auto line = process.next_line(wait)) {
      seen.push_back(json::parse(*line));
      if (done(seen.back())) break;
    }
    return seen;
  }
  std::string text_after_typing(const Desk& desk, const std::string& text) {
    std::string last;
    EXPECT_EQ(desk.call("simulate_keyboard_input", {{"text", text}}), "-> null");
    events_until([&](const json& e) {
      if (e["event"] == "text") last = e["text"];
      return last == text;
    }, 3s);
    return last;
  }
};

std::vector<std::string> keys_of(const std::vector<json>& events) {
  std::vector<std::string> keys;
  for (const auto& e : events) {
    if (e["event"] == "key") keys.push_back(e["kind"].get<std::string>() + " " + e["name"].get<std::string>());
  }
  return keys;
}

void click_into_entry(const Desk& desk, Fixture& window) {
  auto [x, y] = window.point("entry");
  ASSERT_EQ(desk.call("simulate_mouse_click", {{"x", x}, {"y", y}}), "-> null");
  window.events_until([](const json&) { return false; }, 300ms);
}

TEST(DesktopX11, ClicksDoubleClicksAndButtons) {
  Desk desk;
  Fixture window(desk);
  auto [x, y] = window.point("area");
  struct Case {
    json args;
    int button;
  };
  for (const auto& c : std::vector<Case>{{{{"x", x}, {"y", y}}, 1},
                                         {{{"x", x + 10}, {"y", y}, {"button", " Secondary "}}, 3},
                                         {{{"x", x}, {"y", y + 10}, {"button", "middle"}}, 2}}) {
    ASSERT_EQ(desk.call("simulate_mouse_click", c.args), "-> null");
    auto events = window.events_until([](const json& e) { return e["event"] == "release"; });
    ASSERT_GE(events.size(), 2U);
    const json& press = *std::find_if(events.begin(), events.end(), [](const json& e) { return e["event"] == "press"; });
    EXPECT_EQ(press["button"], c.button);
    EXPECT_EQ(press["x"], c.args["x"]);
    EXPECT_EQ(press["y"], c.args["y"]);
    EXPECT_EQ(events.back()["button"], c.button);
  }
  EXPECT_EQ(desk.reply("get_mouse_position"), json({{"x", x}, {"y", y + 10}}));

  window.events_until([](const json&) { return false; }, 600ms);  // outside the double-click time
  ASSERT_EQ(desk.call("simulate_double_click", {{"x", x}, {"y", y}, {"button", "right"}}), "-> null");
  auto events = window.events_until([](const json& e) { return e["event"] == "press" && e["type"] == "double"; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "double");
  EXPECT_EQ(events.back()["button"], 1);  // always the left button
}

TEST(DesktopX11, DragIsSeenAsMotionWithTheButtonHeld) {
  Desk desk;
  Fixture window(desk);
  auto [fx, fy] = window.point("area", -200, -100);
  auto [tx, ty] = window.point("area", 150, 120);
  ASSERT_EQ(desk.call("simulate_mouse_drag", {{"fromX", fx}, {"fromY", fy}, {"toX", tx}, {"toY", ty}}), "-> null");
  auto events = window.events_until([](const json& e) { return e["event"] == "release"; });
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front(), json({{"event", "press"}, {"button", 1}, {"type", "single"}, {"x", fx}, {"y", fy}}));
  EXPECT_EQ(events.back(), json({{"event", "release"}, {"button", 1}, {"x", tx}, {"y", ty}}));
  int motions = 0;
  int last_x = fx;
  for (const auto& e : events) {
    if (e["event"] != "motion") continue;
    ++motions;
    EXPECT_GE(e["x"].get<int>(), last_x);  // travelling towards the target
    last_x = e["x"];
  }
  // GTK merges motion events that queue up while it is busy, so a loaded
  // machine shows fewer than the steps sent; more than one is still a drag.
  EXPECT_GE(motions, 2);
}

TEST(DesktopX11, ScrollNotchesAndDirections) {
  Desk desk;
  Fixture window(desk);
  auto [x, y] = window.point("area");
  ASSERT_EQ(desk.call("simulate_mouse_click", {{"x", x}, {"y", y}}), "-> null");
  window.events_until([](const json& e) { return e["event"] == "release"; });
  struct Case {
    json args;
    std::vector<std::string> directions;
  };
  for (const auto& c : std::vector<Case>{{{{"amount", 3}}, {"down", "down", "down"}},
                                         {{{"amount", -2}, {"horizontal", true}}, {"left", "left"}},
                                         {{{"amount", 1}, {"horizontal", true}}, {"right"}},
                                         {{{"amount", -1}, {"horizontal", nullptr}}, {"up"}}}) {
    ASSERT_EQ(desk.call("simulate_scroll", c.args), "-> null");
    std::vector<std::string> seen;
    window.events_until([&](const json& e) {
      if (e["event"] == "scroll") seen.push_back(e["direction"]);
      return seen.size() == c.directions.size();
    });
    EXPECT_EQ(seen, c.directions) << c.args.dump();
  }
  // Nothing more arrives than was asked for.
  EXPECT_FALSE(window.process.next_line(300ms).has_value());
}

TEST(DesktopX11, KeysAndCombinationsArriveInOrder) {
  Desk desk;
  Fixture window(desk);
  click_into_entry(desk, window);
  ASSERT_EQ(desk.call("simulate_key_combination", {{"keys", {"ctrl", "shift", "t"}}}), "-> null");
  auto events = window.events_until([](const json& e) { return e["kind"] == "release" && e["name"] == "Control_L"; });
  EXPECT_EQ(keys_of(events), (std::vector<std::string>{"press Control_L", "press Shift_L", "press T", "release T",
                                                        "release Shift_L", "release Control_L"}));
  ASSERT_EQ(desk.call("simulate_key_press", {{"key", "A"}}), "-> null");
  events = window.events_until([](const json& e) { return e["kind"] == "release"; });
  EXPECT_EQ(keys_of(events), (std::vector<std::string>{"press a", "release a"}));
  ASSERT_EQ(desk.call("simulate_key_press", {{"key", " PageDown "}}), "-> null");
  events = window.events_until([](const json& e) { return e["kind"] == "release"; });
  EXPECT_EQ(keys_of(events), (std::vector<std::string>{"press Page_Down", "release Page_Down"}));
  // A key off the keyboard map is pressed through a spare keycode.
  ASSERT_EQ(desk.call("simulate_key_combination", {{"keys", {"shift", "é"}}}), "-> null");
  events = window.events_until([](const json& e) { return e["kind"] == "release" && e["name"] == "Shift_L"; });
  EXPECT_EQ(keys_of(events), (std::vector<std::string>{"press Shift_L", "press eacute", "release eacute",
                                                        "release Shift_L"}));
}

TEST(DesktopX11, ShiftedCharactersAndOneLineBreakPerCrLf) {
  Desk desk;
  Fixture window(desk);
  click_into_entry(desk, window);
  // "!" sits on the second level of the key of "1".
  ASSERT_EQ(desk.call("simulate_key_press", {{"key", "!"}}), "-> null");
  auto events = window.events_until([](const json& e) { return e["kind"] == "release" && e["name"] == "Shift_L"; });
  EXPECT_EQ(keys_of(events), (std::vector<std::string>{"press Shift_L", "press exclam", "release exclam",
                                                        "release Shift_L"}));
  ASSERT_EQ(desk.call("simulate_keyboard_input", {{"text", "a\r\nb"}}), "-> null");
  std::string text;
  events = window.events_until([&](const json& e) {
    if (e["event"] == "text") text = e["text"];
    return text == "!ab";
  });
  const auto keys = keys_of(events);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "press Return"), 1) << ::testing::PrintToString(keys);
  EXPECT_EQ(text, "!ab");
}

TEST(DesktopX11, TypedUnicodeTextLandsWhole) {
  Desk desk;
  Fixture window(desk);
  click_into_entry(desk, window);
  EXPECT_EQ(window.text_after_typing(desk, "Hé€中😀"), "Hé€中😀");
  // More distinct characters off the keyboard map than there are spare keycodes,
  // interleaved with ASCII and repeated, so several remapping batches follow each other.
  std::string mixed;
  const char32_t first = U'\u4e00';
  for (char32_t i = 0; i < 45; ++i) {
    const char32_t c = first + i * 7;
    mixed += static_cast<char>('a' + i % 26);
    mixed += static_cast<char>(0xe0 | (c >> 12));
    mixed += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    mixed += static_cast<char>(0x80 | (c & 0x3f));
  }
  mixed += "ÄÖÜ 42!";
  ASSERT_EQ(desk.call("simulate_key_combination", {{"keys", {"ctrl", "a"}}}), "-> null");
  EXPECT_EQ(window.text_after_typing(desk, mixed), mixed);
}

TEST(DesktopX11, KeyboardMapIsRestoredAfterTyping) {
  Desk desk;
  const auto keymap = [] {
    return testing::run_program({"/bin/sh", "-c", "xmodmap -pke"}).out;
  };
  const std::string before = keymap();
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(desk.call("simulate_keyboard_input", {{"text", "中文字😀"}}), "-> null");
  ASSERT_EQ(desk.call("simulate_key_press", {{"key", "ß"}}), "-> null");
  EXPECT_EQ(keymap(), before);
}

TEST(DesktopX11, SizesPositionsAndRefusedCoordinates) {
  Desk desk;
  EXPECT_EQ(desk.reply("get_screen_size"), json({{"width", 1280}, {"height", 800}}));
  const json displays = desk.reply("list_displays");
  ASSERT_EQ(displays.size(), 1U);
  EXPECT_EQ(displays[0]["is_primary"], true);  // Xvfb flags none; the one at the origin counts
  EXPECT_EQ(displays[0]["width"], 1280);
  EXPECT_EQ(displays[0]["height"], 800);
  EXPECT_EQ(displays[0]["scale_factor"].dump(), "1.0");
  EXPECT_NE(displays[0]["id"], 0);

  ASSERT_EQ(desk.call("simulate_mouse_click", {{"x", 321}, {"y", 123}}), "-> null");
  EXPECT_EQ(desk.reply("get_mouse_position"), json({{"x", 321}, {"y", 123}}));
  // Outside what X carries: refused, never wrapped to another place; the pointer stays.
  EXPECT_EQ(desk.call("simulate_mouse_click", {{"x", 65857}, {"y", 10}}),
            "Invalid input: point (65857, 10) is outside the coordinate range -32768 to 32767");
  EXPECT_EQ(desk.call("simulate_mouse_drag", {{"fromX", 5}, {"fromY", 5}, {"toX", 5}, {"toY", -40000}}),
            "Invalid input: point (5, -40000) is outside the coordinate range -32768 to 32767");
  EXPECT_EQ(desk.reply("get_mouse_position"), json({{"x", 321}, {"y", 123}}));
}

image::RgbaImage screenshot_pixels(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  auto png = base64_decode(std::string_view(url).substr(prefix.size()));
  EXPECT_TRUE(png.ok());
  auto image = image::decode_image(png.ok() ? *png : "");
  EXPECT_TRUE(image.ok());
  return image.ok() ? *image : image::RgbaImage{};
}

// Every pixel of `image` as RGBA, counted by colour.
std::map<std::array<int, 4>, size_t> colours(const image::RgbaImage& image) {
  std::map<std::array<int, 4>, size_t> counts;
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    ++counts[{image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]}];
  }
  return counts;
}

TEST(DesktopX11, ScreenshotSizeColourOrderAndAlpha) {
  struct Case {
    std::string screen, colour;
    std::array<int, 4> rgba;
  };
  for (const auto& c : std::vector<Case>{{"640x400x24", "#1a2b3c", {0x1a, 0x2b, 0x3c, 255}},
                                         {"320x200x16", "#ff0000", {255, 0, 0, 255}},
                                         {"320x200x16", "#0000ff", {0, 0, 255, 255}}}) {
    auto server = XServer::start_xvfb(c.screen);
    setenv("DISPLAY", server->display().c_str(), 1);
    ASSERT_EQ(testing::run_with_env({"xsetroot", "-solid", c.colour}, {{"DISPLAY", server->display()}}), 0);
    const auto size = c.screen.substr(0, c.screen.rfind('x'));
    const uint32_t width = static_cast<uint32_t>(std::stoul(size.substr(0, size.find('x'))));
    const uint32_t height = static_cast<uint32_t>(std::stoul(size.substr(size.find('x') + 1)));
    // Through the command (shared memory), and through the XGetImage fallback.
    auto result = testing::run_invoke("take_screenshot", "{}", {{"DISPLAY", server->display()}});
    ASSERT_EQ(result.exit_code, 0) << result.out;
    auto fallback = platform::x11::make_x11_display_source(platform::x11::CaptureMethod::CopyOnly);
    auto copied = desktop_control::capture_display_png(*fallback, std::nullopt);
    ASSERT_TRUE(copied.ok()) << copied.error().message;
    for (const auto& url : {json::parse(result.out).get<std::string>(), *copied}) {
      const auto image = screenshot_pixels(url);
      EXPECT_EQ(image.width, width) << c.screen;
      EXPECT_EQ(image.height, height) << c.screen;
      EXPECT_EQ(colours(image), (std::map<std::array<int, 4>, size_t>{{c.rgba, size_t{width} * height}}))
          << c.screen << " " << c.colour;
    }
    // The primary's id captures the same; an unknown id is refused.
    const auto displays = json::parse(testing::run_invoke("list_displays", "{}", {{"DISPLAY", server->display()}}).out);
    auto by_id = testing::run_invoke("take_screenshot", json({{"displayId", displays[0]["id"]}}).dump(),
                                     {{"DISPLAY", server->display()}});
    EXPECT_EQ(by_id.exit_code, 0);
    EXPECT_EQ(testing::run_invoke("take_screenshot", R"({"displayId":4242})", {{"DISPLAY", server->display()}}).out,
              "Invalid input: no display with id 4242");
  }
}

// The process keeps one connection and its shared segments between screenshots:
// a server that dies is a failed capture, not a crash, and the next server works.
TEST(DesktopX11, KeptCaptureConnectionOutlivesItsServer) {
  auto& source = platform::system_display_source();
  const auto capture = [&] { return desktop_control::capture_display_png(source, std::nullopt); };
  {
    auto first = XServer::start_xvfb("640x400x24");
    setenv("DISPLAY", first->display().c_str(), 1);
    ASSERT_EQ(testing::run_with_env({"xsetroot", "-solid", "#102030"}, {{"DISPLAY", first->display()}}), 0);
    for (int i = 0; i < 2; ++i) {  // the second reuses the kept segment
      auto shot = capture();
      ASSERT_TRUE(shot.ok()) << shot.error().message;
      EXPECT_EQ(colours(screenshot_pixels(*shot)),
                (std::map<std::array<int, 4>, size_t>{{{0x10, 0x20, 0x30, 255}, size_t{640} * 400}}));
    }
    // Its display number stays taken: a parallel test's server there would answer the next capture.
    first->kill_keeping_display();
    auto lost = capture();
    ASSERT_FALSE(lost.ok());
  }
  auto second = XServer::start_xvfb("320x200x24");
  setenv("DISPLAY", second->display().c_str(), 1);
  ASSERT_EQ(testing::run_with_env({"xsetroot", "-solid", "#ff8000"}, {{"DISPLAY", second->display()}}), 0);
  auto shot = capture();
  ASSERT_TRUE(shot.ok()) << shot.error().message;
  const auto image = screenshot_pixels(*shot);
  EXPECT_EQ(image.width, 320U);
  EXPECT_EQ(colours(image), (std::map<std::array<int, 4>, size_t>{{{255, 0x80, 0, 255}, size_t{320} * 200}}));
}

TEST(DesktopX11, NoServerIsTheBackendSentence) {
  Desk desk;
  const std::string gone = ":" + std::to_string(60000 + getpid() % 5000);
  for (const auto& name : {"get_screen_size", "list_displays", "take_screenshot", "get_mouse_position"}) {
    auto result = testing::run_invoke(name, "{}", {{"DISPLAY", gone}});
    EXPECT_EQ(result.exit_code, 1) << name;
    EXPECT_EQ(result.out, "Desktop control backend unavailable: cannot open X display '" + gone + "'" + kBackendTail)
        << name;
  }
}

// Records the errors of connections that are not the module's.
std::vector<int> foreign_errors;
int record_foreign(Display*, XErrorEvent* event) {
  foreign_errors.push_back(event->error_code);
  return 0;
}

TEST(DesktopX11, XErrorsStayWithTheirConnection) {
  Desk desk;
  // Installed before the module's handlers, as GDK's would be: that order
  // needs a fresh process, which is how ctest runs each test.
  if (platform::x11::error_handlers_installed()) GTEST_SKIP() << "needs a process of its own";
  XSetErrorHandler(&record_foreign);
  Display* foreign = XOpenDisplay(nullptr);
  ASSERT_NE(foreign, nullptr);

  // A rectangle outside the root window is a BadMatch on the module's connection: an answer, not an exit.
  auto source = platform::x11::make_x11_display_source(platform::x11::CaptureMethod::CopyOnly);
  auto connection = source->open();
  ASSERT_TRUE(connection.ok());
  auto outside = (*connection)->capture(1200, 700, 500, 500);
  ASSERT_FALSE(outside.ok());
  EXPECT_TRUE(outside.error().message.starts_with("X error while copying the screen: BadMatch"))
      << outside.error().message;
  EXPECT_TRUE(foreign_errors.empty());
  // The same connection still works afterwards.
  EXPECT_TRUE((*connection)->capture(0, 0, 10, 10).ok());

  // An error on the foreign connection still reaches the handler installed before ours.
  XUnmapWindow(foreign, 0x7fffffff);
  XSync(foreign, False);
  EXPECT_EQ(foreign_errors, std::vector<int>{BadWindow});
  XCloseDisplay(foreign);
}

TEST(DesktopX11, ALostServerEndsTheCommandNotTheProcess) {
  Desk desk;
  auto session = platform::system_input().open();
  ASSERT_TRUE(session.ok());
  ASSERT_TRUE((*session)->move_to(10, 10).ok());
  desk.server->kill_now();
  auto moved = (*session)->move_to(20, 20);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message, "the connection to the X server was lost while moving the pointer");
  EXPECT_FALSE((*session)->type_text("abc").ok());
  session->reset();
  // The next command finds no server and says so.
  auto reply = desktop_control::DesktopInput(platform::system_input()).mouse_click(1, 1, std::nullopt);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().message.starts_with("Desktop control backend unavailable: cannot open X display"));
}

}  // namespace
}  // namespace orvane
