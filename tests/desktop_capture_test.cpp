// Displays and screenshots over a scripted display source: the DisplayInfo
// record as the page reads it, the system's order, which display a screenshot
// takes (primary, by id, first of two equal ids), the refusals with their
// sentences, and that a screenshot is a PNG data URL of exactly the display's
// pixels, colour order kept and opaque.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "desktop_control/displays.h"
#include "image/image_codec.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/seams_of.h"

namespace orvane {
namespace {
using desktop_control::capture_display_png;
using desktop_control::enumerate_displays;
using platform::Monitor;
using platform::fake::FakeDisplay;

const std::string kPrefix = "data:image/png;base64,";

std::string backend(const std::string& cause) {
  return "Desktop control backend unavailable: " + cause +
         ". On macOS grant Accessibility permission; on Linux an X11 or supported Wayland session is required.";
}

// Left display 800 x 600 at (-800, 0), primary 1024 x 768 at the origin: primary not first.
FakeDisplay two_displays() {
  FakeDisplay fake;
  fake.monitors = {Monitor{77, "DUMMY1", -800, 0, 800, 600, false, 1.0F},
                   Monitor{42, "DUMMY0", 0, 0, 1024, 768, true, 1.0F}};
  // Each pixel tells where it is: red from x, green from y, blue fixed, alpha opaque.
  fake.paint = [](int32_t x, int32_t y) {
    return (static_cast<uint32_t>(x & 0xff) << 24) | (static_cast<uint32_t>(y & 0xff) << 16) | 0x3000U | 0xffU;
  };
  return fake;
}

image::RgbaImage decode_screenshot(const std::string& url) {
  EXPECT_TRUE(url.starts_with(kPrefix)) << url.substr(0, 40);
  auto png = base64_decode(std::string_view(url).substr(kPrefix.size()));
  EXPECT_TRUE(png.ok());
  EXPECT_TRUE(png->starts_with("\x89PNG"));
  // Colour type 6 (RGBA), 8 bits, not interlaced.
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>((*png)[24])), 8);
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>((*png)[25])), 6);
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>((*png)[28])), 0);
  auto pixels = image::decode_image(*png);
  EXPECT_TRUE(pixels.ok());
  return pixels.ok() ? *pixels : image::RgbaImage{};
}

std::array<int, 4> pixel(const image::RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(Displays, ListKeepsTheSystemOrderAndRecordShape) {
  FakeDisplay fake = two_displays();
  auto displays = enumerate_displays(fake);
  ASSERT_TRUE(displays.ok());
  json list = json::array();
  for (const auto& display : *displays) list.push_back(desktop_control::display_json(display));
  EXPECT_EQ(list.dump(),
            R"([{"id":77,"name":"DUMMY1","x":-800,"y":0,"width":800,"height":600,"is_primary":false,"scale_factor":1.0},)"
            R"({"id":42,"name":"DUMMY0","x":0,"y":0,"width":1024,"height":768,"is_primary":true,"scale_factor":1.0}])");
}

TEST(Displays, ScreenshotTakesTheChosenDisplayWholeAndOpaque) {
  struct Case {
    std::string name;
    std::optional<uint32_t> id;
    std::string rect;
  };
  for (const auto& c : std::vector<Case>{{"no id: the primary", std::nullopt, "0 0 1024 768"},
                                         {"the secondary by id", 77, "-800 0 800 600"}}) {
    FakeDisplay fake = two_displays();
    auto url = capture_display_png(fake, c.id);
    ASSERT_TRUE(url.ok()) << c.name << url.error().message;
    EXPECT_EQ(fake.captured, std::vector<std::string>{c.rect}) << c.name;
    const auto image = decode_screenshot(*url);
    const int left = c.id ? -800 : 0;
    ASSERT_EQ(image.width, c.id ? 800U : 1024U);
    ASSERT_EQ(image.height, c.id ? 600U : 768U);
    for (auto [x, y] : {std::pair{0U, 0U}, std::pair{5U, 9U}, std::pair{image.width - 1, image.height - 1}}) {
      EXPECT_EQ(pixel(image, x, y), (std::array<int, 4>{(left + static_cast<int>(x)) & 0xff,
                                                        static_cast<int>(y) & 0xff, 0x30, 255}))
          << c.name << " at " << x << "," << y;
    }
  }
}

TEST(Displays, RefusalsAndFailuresHaveTheirSentences) {
  struct Case {
    std::string name;
    std::function<void(FakeDisplay&)> setup;
    std::optional<uint32_t> id;
    std::string capture;  // the capture's sentence, or "ok"
    std::string list;     // the enumeration's sentence, or "ok"
  };
  const std::vector<Case> cases = {
      {"unknown id", [](auto&) {}, 4242, "Invalid input: no display with id 4242", "ok"},
      {"none flagged primary", [](auto& f) { for (auto& m : f.monitors) m.is_primary = false; }, std::nullopt,
       "No display was detected.", "ok"},
      {"no display, with an id", [](auto& f) { f.monitors.clear(); }, 42, "Invalid input: no display with id 42",
       "No display was detected."},
      {"no display, without", [](auto& f) { f.monitors.clear(); }, std::nullopt, "No display was detected.",
       "No display was detected."},
      {"server unreachable", [](auto& f) { f.open_error = "cannot open X display ':9'"; }, std::nullopt,
       backend("cannot open X display ':9'"), backend("cannot open X display ':9'")},
      {"listing fails", [](auto& f) { f.list_error = "X error while listing the monitors: BadAlloc"; }, 77,
       backend("X error while listing the monitors: BadAlloc"),
       backend("X error while listing the monitors: BadAlloc")},
      {"copy fails", [](auto& f) { f.capture_error = "X error while copying the screen: BadMatch"; }, std::nullopt,
       backend("X error while copying the screen: BadMatch"), "ok"},
  };
  for (const auto& c : cases) {
    FakeDisplay fake = two_displays();
    c.setup(fake);
    auto captured = capture_display_png(fake, c.id);
    EXPECT_EQ(captured.ok() ? "ok" : captured.error().message, c.capture) << c.name;
    auto listed = enumerate_displays(fake);
    EXPECT_EQ(listed.ok() ? "ok" : listed.error().message, c.list) << c.name;
  }
}

TEST(Displays, TwoDisplaysWithOneIdCaptureTheFirst) {
  FakeDisplay fake = two_displays();
  fake.monitors[1].id = 77;
  ASSERT_TRUE(capture_display_png(fake, 77).ok());
  EXPECT_EQ(fake.captured, std::vector<std::string>{"-800 0 800 600"});
}

TEST(Displays, TakeScreenshotRunsOnTheBlockingPool) {
  FakeDisplay fake = two_displays();
  auto reply = desktop_control::take_screenshot(platform::fake::seams_of(fake), std::nullopt);
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(reply->is_string());
  EXPECT_EQ(decode_screenshot(reply->get<std::string>()).width, 1024U);
  fake.paint = [](int32_t, int32_t) -> uint32_t { throw std::runtime_error("capture thread died"); };
  auto died = desktop_control::take_screenshot(platform::fake::seams_of(fake), std::nullopt);
  ASSERT_FALSE(died.ok());
  EXPECT_EQ(died.error().message, "Screenshot task failed: capture thread died");
}

}  // namespace
}  // namespace orvane
