// Reading a display window by window: each shown window recognised on its own,
// then the rest of the screen with the windows painted over; words kept only
// where they are seen, boxes mapped back to the screenshot, and this program's
// windows neither read nor let through.
#include <gtest/gtest.h>

#include "platform/fake/fake_ocr.h"
#include "vision/screen_text.h"

namespace orvane {
namespace {
using platform::EngineWord;
using platform::GrayImage;
using platform::TopLevelWindow;

void fill(image::RgbaImage& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t level) {
  for (uint32_t row = y; row < y + h; ++row) {
    for (uint32_t col = x; col < x + w; ++col) {
      for (int c = 0; c < 3; ++c) image.pixels[(size_t{row} * image.width + col) * 4 + static_cast<size_t>(c)] = level;
    }
  }
}

TEST(ScreenText, EachWindowOnItsOwnThenTheRest) {
  // A 200 x 100 display at x = 1000: a dark desktop, window A, window B stacked
  // over A's right side, and this program's window in the corner.
  image::RgbaImage shot{200, 100, std::vector<uint8_t>(200 * 100 * 4, 255)};
  fill(shot, 0, 0, 200, 100, 0x40);
  fill(shot, 10, 10, 100, 60, 0xff);
  const std::vector<TopLevelWindow> windows = {
      {{1010, 10, 100, 60}, 5}, {{1060, 20, 80, 50}, 6}, {{1170, 0, 30, 30}, 42}, {{1000, 95, 3, 3}, 7}};
  platform::fake::FakeOcr ocr;
  // Small pictures reach the engine enlarged twice; the words come in its pixels.
  ocr.respond = [](const GrayImage& image) -> std::vector<EngineWord> {
    if (image.width == 200 && image.height == 120) {  // A
      return {{"alpha", 10, 10, 50, 30}, {"hidden", 120, 40, 160, 60}};
    }
    if (image.width == 160) return {{"beta", 10, 10, 50, 30}};  // B
    return {{"desk", 300, 170, 340, 190}, {"mine", 350, 10, 390, 30}, {"again", 40, 40, 80, 60}};
  };
  auto words = vision::read_display_words(ocr, shot, 1000, 0, windows, {42});
  ASSERT_TRUE(words.ok()) << words.error().message;
  std::vector<std::string> got;
  for (const auto& w : *words) {
    got.push_back(w.text + " " + std::to_string(static_cast<int>(w.left)) + "," + std::to_string(static_cast<int>(w.top)) +
                  "," + std::to_string(static_cast<int>(w.right)) + "," + std::to_string(static_cast<int>(w.bottom)));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"alpha 15,15,35,25", "beta 65,25,85,35", "desk 150,85,170,95"}));
  ASSERT_EQ(ocr.calls.size(), 3U);  // A, B and the rest; never this program's window, nor a sliver
  const auto& rest = ocr.calls[2];
  ASSERT_EQ(rest.width, 400U);
  // In the rest, A's white area is painted over in the desktop's own grey.
  EXPECT_EQ(rest.pixels[size_t{40} * rest.width + 40], 0x40);
  EXPECT_EQ(ocr.calls[0].pixels[size_t{20} * 200 + 20], 0xff);
}

TEST(ScreenText, WithoutWindowsTheScreenIsReadWholeAndFailuresPassThrough) {
  image::RgbaImage shot{50, 40, std::vector<uint8_t>(50 * 40 * 4, 200)};
  platform::fake::FakeOcr ocr;
  ocr.words = {{"one", 2, 2, 10, 10}};
  auto words = vision::read_display_words(ocr, shot, 0, 0, {}, {});
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(words->size(), 1U);
  EXPECT_EQ(ocr.calls.size(), 1U);
  // A window covering the whole display leaves no rest to read.
  ocr.calls.clear();
  words = vision::read_display_words(ocr, shot, 0, 0, {{{-5, -5, 100, 100}, 9}}, {});
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(ocr.calls.size(), 1U);
  ocr.recognize_error = "OCR recognition failed: engine gone";
  words = vision::read_display_words(ocr, shot, 0, 0, {{{10, 10, 20, 20}, 9}}, {});
  ASSERT_FALSE(words.ok());
  EXPECT_EQ(words.error().message, "OCR recognition failed: engine gone");
}

}  // namespace
}  // namespace orvane
