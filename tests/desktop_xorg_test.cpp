// Two displays on Xorg's dummy driver: the list in RandR's order with the
// flagged primary, the screen size following the primary, a capture of each
// display by id showing exactly its own pixels, and "no display" when no
// monitor is flagged and none sits at the origin.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "core/base64.h"
#include "router/router.h"
#include "image/image_codec.h"
#include "platform/x11/x_connection.h"
#include "support/test_env.h"
#include "support/x_server.h"

namespace orvane {
namespace {

const char* const kConfig = R"(
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628
  Modeline "640x480" 25.175 640 656 752 800 480 490 492 525
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "800x600"
    Virtual 1600 1200
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
)";

struct TwoDisplays {
  std::string why;
  std::unique_ptr<testing::XServer> server = testing::XServer::start_xorg(kConfig, why);

  std::string call(const std::string& name, const json& args = json::object()) const {
    auto result = testing::run_invoke(name, args.dump(), {{"DISPLAY", server->display()}});
    return result.exit_code == 0 ? result.out : "error: " + result.out;
  }
  int xrandr(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_with_env(argv, {{"DISPLAY", server->display()}});
  }
};

// Fills a root-window rectangle with one colour (0xRRGGBB).
void fill(platform::x11::XConnection& x, int left, int top, unsigned w, unsigned h, unsigned long rgb) {
  GC gc = XCreateGC(x.display(), x.root(), 0, nullptr);
  XSetSubwindowMode(x.display(), gc, IncludeInferiors);
  XSetForeground(x.display(), gc, rgb);
  XFillRectangle(x.display(), x.root(), gc, left, top, w, h);
  XFreeGC(x.display(), gc);
  ASSERT_TRUE(x.sync("painting").ok());
}

std::set<std::array<int, 4>> colours_of(const std::string& url, uint32_t& width, uint32_t& height) {
  auto png = base64_decode(std::string_view(url).substr(url.find(',') + 1));
  auto image = image::decode_image(*png);
  width = image->width;
  height = image->height;
  std::set<std::array<int, 4>> seen;
  for (size_t i = 0; i < image->pixels.size(); i += 4) {
    seen.insert({image->pixels[i], image->pixels[i + 1], image->pixels[i + 2], image->pixels[i + 3]});
  }
  return seen;
}

TEST(DesktopXorg, TwoDisplaysListedPrimaryFollowedAndCapturedApart) {
  TwoDisplays desk;
  ASSERT_TRUE(desk.server) << desk.why;
  ASSERT_EQ(desk.xrandr({"--addmode", "DUMMY1", "640x480"}), 0);
  ASSERT_EQ(desk.xrandr({"--output", "DUMMY1", "--mode", "640x480", "--right-of", "DUMMY0", "--primary"}), 0);

  const json displays = json::parse(desk.call("list_displays"));
  ASSERT_EQ(displays.size(), 2U) << displays.dump();
  // RandR's order (it lists the primary first); geometry and the flag as set.
  EXPECT_EQ(displays[0]["name"], "DUMMY1");
  EXPECT_EQ(displays[0]["x"], 800);
  EXPECT_EQ(displays[0]["width"], 640);
  EXPECT_EQ(displays[0]["height"], 480);
  EXPECT_EQ(displays[0]["is_primary"], true);
  EXPECT_EQ(displays[1]["name"], "DUMMY0");
  EXPECT_EQ(displays[1]["x"], 0);
  EXPECT_EQ(displays[1]["width"], 800);
  EXPECT_EQ(displays[1]["is_primary"], false);
  EXPECT_NE(displays[0]["id"], displays[1]["id"]);
  EXPECT_EQ(desk.call("get_screen_size"), R"({"width":640,"height":480})");

  setenv("DISPLAY", desk.server->display().c_str(), 1);
  auto x = platform::x11::XConnection::open();
  ASSERT_TRUE(x.ok());
  fill(**x, 0, 0, 800, 600, 0x0000ff);
  fill(**x, 800, 0, 640, 480, 0xff0000);
  struct Case {
    json args;
    uint32_t width, height;
    std::array<int, 4> colour;
  };
  for (const auto& c : std::vector<Case>{{json::object(), 640, 480, {255, 0, 0, 255}},
                                         {{{"displayId", displays[1]["id"]}}, 800, 600, {0, 0, 255, 255}},
                                         {{{"displayId", displays[0]["id"]}}, 640, 480, {255, 0, 0, 255}}}) {
    const std::string reply = desk.call("take_screenshot", c.args);
    ASSERT_TRUE(reply.starts_with("\"data:image/png;base64,")) << reply.substr(0, 80);
    uint32_t width = 0;
    uint32_t height = 0;
    const auto seen = colours_of(json::parse(reply).get<std::string>(), width, height);
    EXPECT_EQ(width, c.width) << c.args.dump();
    EXPECT_EQ(height, c.height) << c.args.dump();
    EXPECT_EQ(seen, (std::set<std::array<int, 4>>{c.colour})) << c.args.dump();
  }

  // No monitor flagged and none at the origin: listed, but no primary to capture or measure.
  ASSERT_EQ(desk.xrandr({"--output", "DUMMY0", "--pos", "0x200", "--output", "DUMMY1", "--pos", "800x0"}), 0);
  ASSERT_EQ(desk.xrandr({"--noprimary"}), 0);
  const json apart = json::parse(desk.call("list_displays"));
  ASSERT_EQ(apart.size(), 2U) << apart.dump();
  for (const auto& display : apart) EXPECT_EQ(display["is_primary"], false) << apart.dump();
  EXPECT_EQ(desk.call("take_screenshot"), "error: No display was detected.");
  EXPECT_EQ(desk.call("get_screen_size"), "error: No display was detected.");
}

}  // namespace
}  // namespace orvane
