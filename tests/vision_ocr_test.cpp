// Text recognition over a scripted engine, and the shared image checks over
// real files of every accepted format: the argument text's limits and
// refusals, header-first size checks (a small file declaring a huge picture
// is refused before decoding), language choice, the picture the engine gets
// (grey, dark areas turned light, enlarged only when its text is small) and
// boxes mapped back, blank words dropped, the 2,000-word cap, the bound on
// recognitions running at once, and several pictures read side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/base64.h"
#include "image/image_codec.h"
#include "platform/fake/fake_ocr.h"
#include "support/image_files.h"
#include "support/outcomes.h"
#include "vision/ask.h"
#include "vision/ocr.h"
#include "vision/read_text.h"

namespace orvane {
namespace {
using platform::EngineWord;
using platform::fake::FakeOcr;
using testing::FileFormat;
using testing::outcome;

std::string data_url(const std::string& bytes, const std::string& type = "image/png") {
  return "data:" + type + ";base64," + base64_encode(bytes);
}

// Copies the picture's RGBA buffer byte for byte into the string form that recognize_text takes,
// so its length is width × height × 4; a 2 x 2 picture gives 16 bytes.
std::string rgba_bytes(const image::RgbaImage& image) {
  return {reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()};
}

// Each case goes through both stages: decode_vision_base64 first, and decode_vision_image only
// when that succeeds; the case's result is "WxH" on success or else the first stage's error
// sentence.
TEST(VisionImage, ArgumentTextChecks) {
  const std::string png = testing::encode_file(testing::solid(4, 3, 0x102030ffU), FileFormat::Png);
  struct Case {
    std::string name;
    std::string text;
    std::string result;  // "WxH" or the sentence
  };
  // The 8,000,001 '!' characters are refused on length alone, so their invalid characters never
  // reach the base64 check. The next case is longer than 8,000,000 characters in all but passes,
  // because only the 8,000,000 'A's after "base64," count. Those decode to bytes that are not a
  // picture. The refusal sentence names PNG whatever the bytes were.
  const std::vector<Case> cases = {
      {"only blanks", " \n\t\u00a0 ", "vision needs an image"},
      {"empty after base64,", "data:image/png;base64,", "vision needs an image"},
      {"empty after base64, with blanks", "  data:image/png;base64,  ", "vision needs an image"},
      {"bad base64", "data:image/png;base64,@@@@", "image is not valid base64"},
      {"8,000,001 characters refused before decoding", std::string(8000001, '!'),
       "image exceeds the 8 MB vision limit"},
      {"only the part after base64, counts", "data:" + std::string(100, 'x') + ";base64," + std::string(8000000, 'A'),
       "image is not a readable PNG"},
      {"bare base64 of a PNG", base64_encode(png), "4x3"},
      {"data URL of another media type", data_url(png, "application/octet-stream"), "4x3"},
      {"blanks around a data URL", "\n " + data_url(png) + " \n", "4x3"},
      {"not an image", base64_encode("hello, this is text"), "image is not a readable PNG"},
  };
  for (const auto& c : cases) {
    // An error here ends the case; the pixel decoder is skipped.
    auto bytes = vision::decode_vision_base64(c.text);
    std::string got;
    if (!bytes.ok()) {
      got = bytes.error().message;
    } else {
      auto pixels = vision::decode_vision_image(*bytes);
      got = pixels.ok() ? std::to_string(pixels->width) + "x" + std::to_string(pixels->height)
                        : pixels.error().message;
    }
    EXPECT_EQ(got, c.result) << c.name;
  }
}

// One solid picture is encoded in each accepted format and decoded back. GIF is the one format the
// test expects back at 8 x 8 rather than 6 x 5.
TEST(VisionImage, EveryFormatDecodesToItsPixels) {
  const auto picture = testing::solid(6, 5, 0x2060a0ffU);
  for (auto format : {FileFormat::Png, FileFormat::Jpeg, FileFormat::WebP, FileFormat::WebPLossless, FileFormat::Bmp,
                      FileFormat::Gif, FileFormat::BmpRle8, FileFormat::Tiff}) {
    const std::string file = testing::encode_file(picture, format);
    auto pixels = vision::decode_vision_image(file);
    ASSERT_TRUE(pixels.ok()) << static_cast<int>(format) << ": " << pixels.error().message;
    const bool gif = format == FileFormat::Gif;
    EXPECT_EQ(pixels->width, gif ? 8U : 6U);
    EXPECT_EQ(pixels->height, gif ? 8U : 5U);
    // Lossy formats land near the colour; the rest on it.
    const int tolerance = format == FileFormat::Jpeg || format == FileFormat::WebP ? 6 : 0;
    const int expected[4] = {0x20, 0x60, 0xa0, 0xff};
    // Only the first pixel is compared: indices 0 to 3 are its red, green, blue and alpha bytes.
    for (int channel = 0; channel < 4; ++channel) {
      EXPECT_NEAR(pixels->pixels[static_cast<size_t>(channel)], expected[channel], tolerance)
          << static_cast<int>(format) << " channel " << channel;
    }
  }
}

TEST(VisionImage, RunLengthBmpAndTiffKeepEveryPixel) {
  // Stripes and a lone pixel: runs of several lengths, literal rows, rows read bottom-up.
  image::RgbaImage picture = testing::solid(7, 4, 0xffffffffU);
  // Columns 0 to 2 get one colour on every row. Columns 3 to 6 are red on row 0 and green on rows
  // 1 to 3, so rows hold runs of different lengths and differ from one another.
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 7; ++x) {
      const uint32_t rgba = x < 3 ? 0x204080ffU : y == 0 ? 0xff0000ffU : 0x00c000ffU;
      for (int c = 0; c < 4; ++c) picture.pixels[(size_t{y} * 7 + x) * 4 + c] = static_cast<uint8_t>(rgba >> (24 - 8 * c));
    }
  }
  // Byte (3 × 7 + 6) × 4 = 108 is the red channel of the bottom-right pixel, the last pixel of the
  // last row.
  picture.pixels[(3 * 7 + 6) * 4] = 0x11;  // a colour of its own in the corner
  for (auto format : {FileFormat::BmpRle8, FileFormat::Tiff}) {
    auto pixels = vision::decode_vision_image(testing::encode_file(picture, format));
    ASSERT_TRUE(pixels.ok()) << static_cast<int>(format) << ": " << pixels.error().message;
    EXPECT_EQ(pixels->width, 7U);
    EXPECT_EQ(pixels->height, 4U);
    // The whole buffer must match byte for byte, so a single misplaced run or a reversed row order
    // fails the test.
    EXPECT_EQ(pixels->pixels, picture.pixels) << static_cast<int>(format);
  }
}

// declare_size only rewrites the header's width and height, so the file keeps its few hundred
// bytes of real data. The decoder must refuse it from the header alone.
TEST(VisionImage, DeclaredSizesAreCheckedFromTheHeader) {
  const auto small = testing::solid(8, 8, 0x808080ffU);
  for (auto format : {FileFormat::Png, FileFormat::Jpeg, FileFormat::WebPLossless, FileFormat::Bmp, FileFormat::Gif,
                      FileFormat::BmpRle8, FileFormat::Tiff}) {
    const std::string file = testing::encode_file(small, format);
    // A few hundred bytes claiming a huge picture (WebP's header holds at most 16,384 per side).
    const uint32_t huge = format == FileFormat::WebPLossless ? 16384 : 40000;
    const auto started = std::chrono::steady_clock::now();
    auto pixels = vision::decode_vision_image(testing::declare_size(file, format, huge, huge));
    ASSERT_FALSE(pixels.ok()) << static_cast<int>(format);
    EXPECT_EQ(pixels.error().message, "image dimensions out of range") << static_cast<int>(format);
    // A refusal that took a second or more would point to pixels being decoded or a 40000 x 40000
    // buffer being allocated before the check.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // One past the side limit in either direction, while the other side is fine.
    for (auto [w, h] : {std::pair{7681U, 8U}, std::pair{8U, 7681U}}) {
      auto wide = vision::decode_vision_image(testing::declare_size(file, format, w, h));
      ASSERT_FALSE(wide.ok());
      EXPECT_EQ(wide.error().message, "image dimensions out of range") << static_cast<int>(format);
    }
  }
}

TEST(VisionImage, SideLimitBoundaryWithRealFiles) {
  // These pictures are real encoded PNGs rather than rewritten headers. 7681 x 10 is refused and
  // 7680 x 7680 decodes, so 7680 per side is the inclusive limit.
  auto wide = vision::decode_vision_image(*image::encode_png(testing::solid(7681, 10, 0xffffffffU)));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().message, "image dimensions out of range");
  auto largest = vision::decode_vision_image(*image::encode_png(testing::solid(7680, 7680, 0x000000ffU)));
  ASSERT_TRUE(largest.ok()) << largest.error().message;
  EXPECT_EQ(largest->width, 7680U);
  EXPECT_EQ(largest->height, 7680U);
}

// The cases show that "EN-GB" in capitals and the three-letter "eng" and "enm" all count as
// English. English entries move to the front in their installed order, and the rest keep theirs.
// With no English entry the list is unchanged and "de-DE" is used.
TEST(Ocr, EnglishLanguagesComeFirstAndTheFirstIsUsed) {
  struct Case {
    std::vector<std::string> installed;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {{"de-DE", "EN-GB", "fr-FR"}, {"EN-GB", "de-DE", "fr-FR"}},
      {{"de-DE", "fr-FR"}, {"de-DE", "fr-FR"}},
      {{"deu", "eng", "fra", "enm"}, {"eng", "enm", "deu", "fra"}},
  };
  const auto image = testing::solid(2, 2, 0xffffffffU);
  for (const auto& c : cases) {
    FakeOcr engine;
    engine.installed = c.installed;
    auto listed = vision::list_ocr_languages(engine);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, c.listed);
    EXPECT_TRUE(vision::has_ocr_language(engine));
    // A single recognition must ask the engine for the first listed language.
    ASSERT_TRUE(vision::recognize_text(engine, rgba_bytes(image), 2, 2).ok());
    ASSERT_EQ(engine.calls.size(), 1U);
    EXPECT_EQ(engine.calls[0].language, c.listed[0]);
  }
}

TEST(Ocr, RecognitionRefusalsHaveTheirSentences) {
  // Sixteen 0xff bytes are exactly one opaque white 2 x 2 RGBA picture.
  const std::string four(16, '\xff');
  struct Case {
    std::string name;
    std::function<void(FakeOcr&)> setup;
    std::string rgba;
    uint32_t width, height;
    std::string sentence;
    bool has_language;
  };
  // has_ocr_language is expected false only when the language list is empty or cannot be read. The
  // size and byte-count refusals leave it true. In the mismatch case, 17 bytes are given where 2 ×
  // 2 × 4 = 16 are expected.
  const std::vector<Case> cases = {
      {"no language", [](auto& e) { e.installed.clear(); }, four, 2, 2,
       "no OCR language packs installed — install a Tesseract language pack such as tesseract-ocr-eng", false},
      {"language list unreadable", [](auto& e) { e.languages_error = "cannot list OCR languages: gone"; }, four, 2, 2,
       "cannot list OCR languages: gone", false},
      {"zero width", [](auto&) {}, "", 0, 5, "OCR needs a non-empty screenshot", true},
      {"zero height", [](auto&) {}, "", 5, 0, "OCR needs a non-empty screenshot", true},
      {"bytes do not match", [](auto&) {}, four + "x", 2, 2, "screenshot bytes (17) do not match dimensions (16)",
       true},
      {"engine fails", [](auto& e) { e.recognize_error = "OCR recognition failed: broken"; }, four, 2, 2,
       "OCR recognition failed: broken", true},
  };
  for (const auto& c : cases) {
    FakeOcr engine;
    c.setup(engine);
    auto words = vision::recognize_text(engine, c.rgba, c.width, c.height);
    ASSERT_FALSE(words.ok()) << c.name;
    EXPECT_EQ(words.error().message, c.sentence) << c.name;
    EXPECT_EQ(vision::has_ocr_language(engine), c.has_language) << c.name;
  }
}

// Sets the red, green and blue bytes to one level and leaves alpha alone. Nothing is clipped, so
// the rectangle must lie inside the image.
void paint(image::RgbaImage& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t level) {
  for (uint32_t row = y; row < y + h; ++row) {
    for (uint32_t col = x; col < x + w; ++col) {
      for (int c = 0; c < 3; ++c) image.pixels[(size_t{row} * image.width + col) * 4 + static_cast<size_t>(c)] = level;
    }
  }
}

// Rows of letter-like marks `h` pixels tall, spaced as text is, from (x, y).
void letters(image::RgbaImage& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t level,
             uint32_t rows = 8) {
  // Marks stand w + 4 apart, at most 30 to a row, and rows stand h + 6 apart, at most `rows` of
  // them, each stopping before the image's edge. For h = 4 on a 50-pixel-tall picture, tops run 4,
  // 14, 24, 34 and 44; 54 + 4 is not below 50.
  for (uint32_t top = y; top + h < std::min(image.height, y + rows * (h + 6)); top += h + 6) {
    for (uint32_t left = x; left + w < std::min(image.width, x + 30 * (w + 4)); left += w + 4) {
      paint(image, left, top, w, h, level);
    }
  }
}

// Each case sets the size of the engine's picture and two of its grey levels. The background level
// is read at (1, 1), index width + 1. The ink level is read at the first letter, which the picture
// puts at (5, 5) before any enlargement.
TEST(Ocr, EngineSeesDarkOnLightGreyEnlargedOnlyWhenTheTextIsSmall) {
  struct Case {
    std::string name;
    image::RgbaImage picture;
    uint32_t width, height;  // of the engine's picture
    uint8_t ground;          // the engine's level at (1, 1), the background
    uint8_t ink;             // and at the first letter
  };
  const auto white = [](uint32_t w, uint32_t h) { return testing::solid(w, h, 0xffffffffU); };
  const auto black = [](uint32_t w, uint32_t h) {
    auto p = testing::solid(w, h, 0xffffffffU);
    paint(p, 0, 0, w, h, 0);
    return p;
  };
  std::vector<Case> cases;
  {
    auto p = white(100, 50);
    letters(p, 4, 4, 2, 4, 0x20);  // marks 4 pixels tall: small text
    // Marks 4 pixels tall count as small, so the 100 x 50 picture reaches the engine doubled to
    // 200 x 100. The 9-pixel marks of the next case leave it at 100 x 50.
    cases.push_back({"small dark letters on white", p, 200, 100, 255, 0x20});
  }
  {
    auto p = white(100, 50);
    letters(p, 4, 4, 6, 9, 0x20);
    cases.push_back({"letters of ordinary size", p, 100, 50, 255, 0x20});
  }
  {
    auto p = black(100, 50);
    letters(p, 4, 4, 6, 9, 0xf0);
    // Light on dark comes out inverted: the black ground becomes 255, and ink at 0xf0 becomes 255
    // − 240 = 15, which is 0x0f.
    cases.push_back({"light letters on black", p, 100, 50, 255, 0x0f});
  }
  {
    // A dark bar across the top of a light window: both read dark on light.
    auto p = white(160, 96);
    paint(p, 0, 0, 160, 32, 0x18);
    letters(p, 4, 10, 6, 9, 0xe8, 1);
    letters(p, 4, 50, 6, 9, 0x30, 2);
    // Each region is judged apart. The dark bar is inverted, so ground 0x18 becomes 0xe7 and its
    // letters at 0xe8 become 0x17. The white part below, with its 0x30 letters, is left as it is.
    // Point (1, 1) lies inside the bar.
    cases.push_back({"a dark bar in a light window", p, 160, 96, 0xe7, 0x17});
  }
  {
    // Small text on a picture at the pixel budget is read at its own size.
    auto p = white(2000, 2000);
    letters(p, 4, 4, 2, 4, 0x20);
    cases.push_back({"small letters at the budget", p, 2000, 2000, 255, 0x20});
  }
  {
    auto p = white(1920, 1080);
    letters(p, 4, 4, 2, 4, 0x20);
    // Under the budget the picture is enlarged by √(budget ÷ area), which keeps the engine's
    // picture at about kUpscalePixelBudget pixels rather than a plain doubling. The 2000 x 2000
    // case expects no enlargement at all.
    const double factor = std::sqrt(static_cast<double>(vision::kUpscalePixelBudget) / (1920.0 * 1080));
    cases.push_back({"small letters under the budget", p, static_cast<uint32_t>(std::lround(1920 * factor)),
                     static_cast<uint32_t>(std::lround(1080 * factor)), 255, 0x20});
  }
  for (const auto& c : cases) {
    FakeOcr engine;
    engine.words = {EngineWord{"Hello", 20, 10, 60, 30}};
    auto words = vision::recognize_text(engine, rgba_bytes(c.picture), c.picture.width, c.picture.height);
    ASSERT_TRUE(words.ok()) << c.name;
    ASSERT_EQ(engine.calls.size(), 1U) << c.name;
    const auto& seen = engine.calls[0];
    EXPECT_EQ(seen.width, c.width) << c.name;
    EXPECT_EQ(seen.height, c.height) << c.name;
    EXPECT_EQ(seen.pixels[seen.width + 1], c.ground) << c.name;
    // This is the enlargement actually applied, for example 2 for the small-text case. The first
    // letter's (5, 5) then lands at (10, 10), and the engine's left edge at 20 must come back as
    // 20 ÷ 2 = 10.
    const double factor = static_cast<double>(seen.width) / c.picture.width;
    const auto first = static_cast<size_t>(std::lround(5 * factor)) * seen.width + static_cast<size_t>(std::lround(5 * factor));
    // In the dark-bar case the first letter starts at (4, 10), so its ink is read at row 11,
    // column 5 of the unenlarged picture.
    const auto ink_at = c.name == "a dark bar in a light window" ? size_t{11} * seen.width + 5 : first;
    EXPECT_EQ(seen.pixels[ink_at], c.ink) << c.name;
    // Boxes come back in the caller's pixels.
    EXPECT_NEAR((*words)[0].left, 20 / factor, 0.01) << c.name;
    // Vertical boxes are scaled back by the height ratio. For the small case, 30 × 50 ÷ 100 gives
    // 15.
    EXPECT_NEAR((*words)[0].bottom, 30 * c.picture.height / static_cast<double>(seen.height), 0.01) << c.name;
  }
}

// Under the closer look, text up to kCloserGlyphHeight tall is read doubled, to 200 wide. Text at
// 4 pixels or at kCloserGlyphHeight + 3 is skipped, and so is a picture with no text. A skipped
// picture still gets an entry in the result, an empty word list.
TEST(Ocr, ACloserLookEnlargesOnlySmallishText) {
  struct Case {
    std::string name;
    uint32_t tall;    // of the letters' marks
    uint32_t width;   // of the engine's picture; 0: the engine is not called
  };
  const std::vector<Case> cases = {
      {"small text, already enlarged by a first look", 4, 0},
      {"smallish text", 8, 200},
      {"the tallest smallish text", vision::kCloserGlyphHeight, 200},
      {"text of ordinary size", vision::kCloserGlyphHeight + 3, 0},
      {"no text at all", 0, 0},
  };
  for (const auto& c : cases) {
    auto picture = testing::solid(100, 60, 0xffffffffU);
    if (c.tall != 0) letters(picture, 4, 4, 6, c.tall, 0x20, 2);
    const std::vector<image::RgbaImage> pictures{picture};
    FakeOcr engine;
    engine.words = {EngineWord{"Hello", 20, 10, 60, 30}};
    auto words = vision::recognize_pictures(engine, pictures, vision::Look::kCloser);
    ASSERT_TRUE(words.ok()) << c.name;
    ASSERT_EQ(words->size(), 1U) << c.name;
    if (c.width == 0) {
      EXPECT_TRUE(engine.calls.empty()) << c.name;
      EXPECT_TRUE((*words)[0].empty()) << c.name;
      continue;
    }
    ASSERT_EQ(engine.calls.size(), 1U) << c.name;
    EXPECT_EQ(engine.calls[0].width, c.width) << c.name;
    ASSERT_EQ((*words)[0].size(), 1U) << c.name;
    // The engine's left edge of 20 on the 200-wide picture is halved back to 10.
    EXPECT_NEAR((*words)[0][0].left, 10, 0.01) << c.name;  // back in the picture's pixels
  }
}

TEST(Ocr, GreyLevelsAndBlankWords) {
  // Red, green, blue in the first row: their luma; blank words are dropped, kept ones untrimmed.
  auto image = testing::solid(100, 50, 0xffffffffU);
  // Pure red, green and blue go in the first three pixels. Luma weights of 0.299, 0.587 and 0.114
  // give 76, 150 and 29, the levels expected below.
  const uint8_t firsts[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (size_t i = 0; i < 3; ++i) std::copy(firsts[i], firsts[i] + 4, image.pixels.begin() + static_cast<long>(i * 4));
  FakeOcr engine;
  engine.words = {EngineWord{"Hello", 20, 10, 60, 30}, EngineWord{"  ", 0, 0, 4, 4}, EngineWord{" world", 70, 10, 150, 31},
                  EngineWord{"\u3000", 1, 1, 2, 2}};
  auto words = vision::recognize_text(engine, rgba_bytes(image), 100, 50);
  ASSERT_TRUE(words.ok());
  ASSERT_EQ(engine.calls.size(), 1U);
  EXPECT_EQ(engine.calls[0].pixels[0], 76);
  EXPECT_EQ(engine.calls[0].pixels[1], 150);
  EXPECT_EQ(engine.calls[0].pixels[2], 29);
  json list = json::array();
  for (const auto& word : *words) list.push_back(vision::ocr_word_json(word));
  // ocr_word_json writes every coordinate as a floating-point number, so 20 is dumped as 20.0.
  EXPECT_EQ(list.dump(), R"([{"text":"Hello","left":20.0,"top":10.0,"right":60.0,"bottom":30.0},)"
                         R"({"text":" world","left":70.0,"top":10.0,"right":150.0,"bottom":31.0}])");
}

TEST(Ocr, ReadScreenTextKeepsTheFirst2000WordsInOrder) {
  FakeOcr engine;
  // 2500 words in the engine's order, each with a distinct left edge. The reply must keep exactly
  // the first 2000, w0 to w1999.
  for (int i = 0; i < 2500; ++i) engine.words.push_back(EngineWord{"w" + std::to_string(i), i, 0, i + 1, 1});
  const std::string url = data_url(testing::encode_file(testing::solid(3000, 1500, 0xffffffffU), FileFormat::Png));
  auto reply = vision::read_screen_text(engine, url);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  ASSERT_EQ(reply->size(), 2000U);
  EXPECT_EQ((*reply)[0]["text"], "w0");
  EXPECT_EQ((*reply)[1999]["text"], "w1999");
  // Each step's refusal is the reply.
  EXPECT_EQ(outcome(vision::read_screen_text(engine, "   ")), "vision needs an image");
  // Six bytes of a GIF signature are refused as unreadable at the decoding step, before the engine
  // is reached.
  EXPECT_EQ(outcome(vision::read_screen_text(engine, base64_encode("GIF89a"))), "image is not a readable PNG");
  // The same valid URL is read again, now with no languages, so this refusal can only come from
  // the language check.
  engine.installed.clear();
  EXPECT_EQ(outcome(vision::read_screen_text(engine, url)),
            "no OCR language packs installed — install a Tesseract language pack such as tesseract-ocr-eng");
}

TEST(Ocr, ConcurrentRecognitionsAreBounded) {
  FakeOcr engine;
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  // The fake engine's hook counts calls in progress and records the largest count it has seen. The
  // 40 ms sleep keeps calls overlapping long enough for the peak to reach the bound.
  engine.during = [&] {
    const int now = ++active;
    int seen = most.load();
    // On failure compare_exchange_weak reloads `seen`, so the loop ends once `most` is at least
    // `now`, even when another thread raised it first.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    --active;
  };
  const auto image = testing::solid(2, 2, 0xffffffffU);
  const std::string bytes = rgba_bytes(image);
  std::vector<std::thread> callers;
  // Three times as many callers as the bound: every call must still reach the engine, and the peak
  // must equal the bound exactly, reached but never passed.
  const unsigned count = vision::kMaxConcurrentRecognitions * 3;
  for (unsigned i = 0; i < count; ++i) {
    callers.emplace_back([&] { EXPECT_TRUE(vision::recognize_text(engine, bytes, 2, 2).ok()); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(engine.calls.size(), count);
  EXPECT_EQ(most.load(), static_cast<int>(vision::kMaxConcurrentRecognitions));
}

TEST(Ocr, PicturesAreReadSideBySideInTheirOrder) {
  FakeOcr engine;
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  engine.during = [&] {
    const int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --active;
  };
  // Each picture's width is its word.
  engine.respond = [](const platform::GrayImage& image) {
    return std::vector<EngineWord>{{std::to_string(image.width), 0, 0, 1, 1}};
  };
  std::vector<image::RgbaImage> pictures;
  for (uint32_t i = 0; i < 12; ++i) pictures.push_back(testing::solid(10 + i, 10, 0xffffffffU));
  auto read = vision::recognize_pictures(engine, pictures);
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_EQ(read->size(), 12U);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ((*read)[i].at(0).text, std::to_string(10 + i));
  // A peak above 1 shows that pictures were read side by side; a peak at or below the bound shows
  // the shared limit applies to batches too.
  EXPECT_GT(most.load(), 1);
  EXPECT_LE(most.load(), static_cast<int>(vision::kMaxConcurrentRecognitions));

  // One failure fails the batch; a picture whose bytes do not match its size is refused first.
  engine.during = [] {};
  engine.recognize_error = "OCR recognition failed: engine gone";
  read = vision::recognize_pictures(engine, pictures);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "OCR recognition failed: engine gone");
  // Picture 3 is 13 x 10, which needs 520 bytes and now has 519. The mismatch is reported even
  // though the engine is still set to fail, so sizes are checked before any picture is recognized.
  pictures[3].pixels.pop_back();
  read = vision::recognize_pictures(engine, pictures);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "screenshot bytes (519) do not match dimensions (520)");
}

}  // namespace
}  // namespace orvane
