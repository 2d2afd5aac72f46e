// Reading a display part by part: each shown window's visible part and the
// desktop where no window lies, each handed to the engine on its own. The
// fake engine "reads" small marks painted on the screen (each grey level one
// word), so what it is handed decides what is found: every mark that is seen
// is found exactly once with its box on the screenshot, nothing hidden or of
// this program's windows is, and the engine is handed about the screen's
// pixels, not each window's whole rectangle.
#include <gtest/gtest.h>

#include <map>

#include "platform/fake/fake_ocr.h"
#include "vision/screen_text.h"

namespace orvane {
namespace {
using platform::EngineWord;
using platform::GrayImage;
using platform::TopLevelWindow;

void fill(image::RgbaImage& image, int x, int y, int w, int h, uint8_t level) {
  for (int row = std::max(0, y); row < std::min<int>(image.height, y + h); ++row) {
    for (int col = std::max(0, x); col < std::min<int>(image.width, x + w); ++col) {
      for (int c = 0; c < 3; ++c) image.pixels[(size_t(row) * image.width + col) * 4 + c] = level;
    }
  }
}

// Each mark is a 10 x 7 block of one grey level; the engine reports the
// bounding box of each level it sees as the word "m<level>".
std::vector<EngineWord> read_marks(const GrayImage& image) {
  std::map<int, EngineWord> seen;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const int level = image.pixels[size_t{y} * image.width + x];
      if (level < 20 || level > 120 || level % 10 != 0) continue;
      auto [it, fresh] = seen.try_emplace(level, EngineWord{"m" + std::to_string(level), int(x), int(y), int(x) + 1, int(y) + 1});
      if (fresh) continue;
      it->second.left = std::min<int32_t>(it->second.left, x);
      it->second.top = std::min<int32_t>(it->second.top, y);
      it->second.right = std::max<int32_t>(it->second.right, x + 1);
      it->second.bottom = std::max<int32_t>(it->second.bottom, y + 1);
    }
  }
  std::vector<EngineWord> out;
  for (auto& [level, word] : seen) out.push_back(word);
  return out;
}

struct Window {
  int x, y, w, h;
  int64_t pid;
};
struct Mark {
  int x, y, level;
};

struct Case {
  std::string name;
  uint8_t desktop;
  std::vector<Window> windows;  // bottom of the stack first, each painted white over the ones below
  std::vector<Mark> marks;      // painted last: what the screen shows
  std::vector<std::string> found;
  uint64_t most_pixels;  // handed to the engine, at most
};

TEST(ScreenText, OnlyWhatIsSeenIsReadOnce) {
  const std::vector<Case> cases = {
      {"no windows: the screen whole", 0xff, {}, {{20, 20, 30}, {300, 200, 40}}, {"m30 20,20,30,27", "m40 300,200,310,207"}, 400 * 300},
      {"a cascade: each window's uncovered strip, the top one whole, the desktop around",
       0x30,
       {{0, 0, 200, 150, 5}, {30, 30, 200, 150, 6}, {60, 60, 200, 150, 7}},
       // The bottom window's title in its top strip, one in its left strip, one
       // in the top window, one on the dark desktop (light: it reaches the engine dark).
       {{5, 10, 50}, {5, 100, 60}, {100, 120, 70}, {350, 250, 175}},
       {"m50 5,10,15,17", "m60 5,100,15,107", "m70 100,120,110,127", "m80 350,250,360,257"},
       // The desktop painted whole, the top window, and two strips of each covered one.
       400 * 300 + 200 * 150 + 2 * (200 * 30 + 30 * 150)},
      {"a mark in the corner both strips of an uncovered L hold, and one the side strip cuts",
       0xff,
       {{0, 0, 200, 150, 5}, {40, 40, 200, 150, 6}},
       {{10, 20, 50}, {35, 20, 60}, {100, 100, 70}},
       {"m50 10,20,20,27", "m60 35,20,45,27", "m70 100,100,110,107"},
       400 * 300 + 200 * 150 + 200 * 40 + 40 * 150},
      {"a window hidden whole is not read; this program's window hides and is not read",
       0xff,
       {{50, 50, 40, 40, 5}, {20, 20, 150, 150, 6}, {250, 50, 100, 100, 42}},
       {{60, 60, 50}, {270, 70, 60}, {380, 20, 70}},
       {"m50 60,60,70,67", "m70 380,20,390,27"},
       400 * 300 + 150 * 150},
      {"a dialog over the middle of a window",
       0xff,
       {{0, 0, 400, 300, 5}, {150, 100, 100, 80, 6}},
       {{20, 120, 50}, {300, 140, 60}, {160, 130, 70}, {200, 20, 80}},
       {"m50 20,120,30,127", "m60 300,140,310,147", "m80 200,20,210,27", "m70 160,130,170,137"},
       400 * 300 + 100 * 80},
  };
  for (const auto& c : cases) {
    // A 400 x 300 display at x = 1000.
    image::RgbaImage shot{400, 300, std::vector<uint8_t>(400 * 300 * 4, 255)};
    fill(shot, 0, 0, 400, 300, c.desktop);
    std::vector<TopLevelWindow> windows;
    for (const auto& w : c.windows) {
      fill(shot, w.x, w.y, w.w, w.h, 0xff);
      windows.push_back({{1000 + w.x, w.y, uint32_t(w.w), uint32_t(w.h)}, w.pid});
    }
    for (const auto& m : c.marks) fill(shot, m.x, m.y, 10, 7, uint8_t(m.level));
    platform::fake::FakeOcr ocr;
    ocr.respond = read_marks;
    auto words = vision::read_display_words(ocr, shot, 1000, 0, windows, {42});
    ASSERT_TRUE(words.ok()) << c.name << ": " << words.error().message;
    std::vector<std::string> got;
    for (const auto& w : *words) {
      got.push_back(w.text + " " + std::to_string(int(w.left)) + "," + std::to_string(int(w.top)) + "," +
                    std::to_string(int(w.right)) + "," + std::to_string(int(w.bottom)));
    }
    std::sort(got.begin(), got.end());
    auto expected = c.found;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << c.name;
    uint64_t pixels = 0;
    for (const auto& call : ocr.calls) pixels += uint64_t{call.width} * call.height;
    EXPECT_LE(pixels, c.most_pixels) << c.name;
  }
}

TEST(ScreenText, EachPartIsJudgedOnItsOwnAndFailuresPassThrough) {
  // A light window on a dark desktop with light marks on it: the engine gets
  // each part dark on light.
  image::RgbaImage shot{300, 200, std::vector<uint8_t>(300 * 200 * 4, 255)};
  fill(shot, 0, 0, 300, 200, 0x10);
  for (int x = 180; x < 290; x += 14) fill(shot, x, 150, 8, 9, 0xf0);
  fill(shot, 20, 20, 150, 100, 0xf0);
  platform::fake::FakeOcr ocr;
  auto words = vision::read_display_words(ocr, shot, 0, 0, {{{20, 20, 150, 100}, 9}}, {});
  ASSERT_TRUE(words.ok());
  ASSERT_EQ(ocr.calls.size(), 2U);
  for (const auto& call : ocr.calls) {
    EXPECT_GE(call.pixels[size_t{2} * call.width + 2], 0xe0) << call.width << "x" << call.height;
  }

  ocr.recognize_error = "OCR recognition failed: engine gone";
  words = vision::read_display_words(ocr, shot, 0, 0, {{{10, 10, 20, 20}, 9}}, {});
  ASSERT_FALSE(words.ok());
  EXPECT_EQ(words.error().message, "OCR recognition failed: engine gone");
  // A window over the whole display leaves no desktop to read.
  ocr.recognize_error.reset();
  ocr.calls.clear();
  words = vision::read_display_words(ocr, shot, 0, 0, {{{-5, -5, 400, 400}, 9}}, {});
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(ocr.calls.size(), 1U);
}

}  // namespace
}  // namespace orvane
