// Text recognition over a scripted engine, and the shared image checks over
// real files of every accepted format: the argument text's limits and
// refusals, header-first size checks (a small file declaring a huge picture
// is refused before decoding), language choice, the picture the engine gets
// (grey, enlarged while small) and boxes mapped back, blank words dropped, the
// 2,000-word cap, and the bound on recognitions running at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base64.h"
#include "image/image_codec.h"
#include "platform/fake/fake_ocr.h"
#include "support/image_files.h"
#include "vision/ask.h"
#include "vision/ocr.h"
#include "vision/read_text.h"

namespace orvane {
namespace {
using platform::EngineWord;
using platform::fake::FakeOcr;
using testing::FileFormat;

std::string outcome(const Reply& reply) { return reply.ok() ? "-> " + reply.value().dump() : reply.error().message; }

std::string data_url(const std::string& bytes, const std::string& type = "image/png") {
  return "data:" + type + ";base64," + base64_encode(bytes);
}

std::string rgba_bytes(const image::RgbaImage& image) {
  return {reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()};
}

TEST(VisionImage, ArgumentTextChecks) {
  const std::string png = testing::encode_file(testing::solid(4, 3, 0x102030ffU), FileFormat::Png);
  struct Case {
    std::string name;
    std::string text;
    std::string result;  // "WxH" or the sentence
  };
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
    for (int channel = 0; channel < 4; ++channel) {
      EXPECT_NEAR(pixels->pixels[static_cast<size_t>(channel)], expected[channel], tolerance)
          << static_cast<int>(format) << " channel " << channel;
    }
  }
}

TEST(VisionImage, RunLengthBmpAndTiffKeepEveryPixel) {
  // Stripes and a lone pixel: runs of several lengths, literal rows, rows read bottom-up.
  image::RgbaImage picture = testing::solid(7, 4, 0xffffffffU);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 7; ++x) {
      const uint32_t rgba = x < 3 ? 0x204080ffU : y == 0 ? 0xff0000ffU : 0x00c000ffU;
      for (int c = 0; c < 4; ++c) picture.pixels[(size_t{y} * 7 + x) * 4 + c] = static_cast<uint8_t>(rgba >> (24 - 8 * c));
    }
  }
  picture.pixels[(3 * 7 + 6) * 4] = 0x11;  // a colour of its own in the corner
  for (auto format : {FileFormat::BmpRle8, FileFormat::Tiff}) {
    auto pixels = vision::decode_vision_image(testing::encode_file(picture, format));
    ASSERT_TRUE(pixels.ok()) << static_cast<int>(format) << ": " << pixels.error().message;
    EXPECT_EQ(pixels->width, 7U);
    EXPECT_EQ(pixels->height, 4U);
    EXPECT_EQ(pixels->pixels, picture.pixels) << static_cast<int>(format);
  }
}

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
  auto wide = vision::decode_vision_image(*image::encode_png(testing::solid(7681, 10, 0xffffffffU)));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().message, "image dimensions out of range");
  auto largest = vision::decode_vision_image(*image::encode_png(testing::solid(7680, 7680, 0x000000ffU)));
  ASSERT_TRUE(largest.ok()) << largest.error().message;
  EXPECT_EQ(largest->width, 7680U);
  EXPECT_EQ(largest->height, 7680U);
}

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
    ASSERT_TRUE(vision::recognize_text(engine, rgba_bytes(image), 2, 2).ok());
    ASSERT_EQ(engine.calls.size(), 1U);
    EXPECT_EQ(engine.calls[0].language, c.listed[0]);
  }
}

TEST(Ocr, RecognitionRefusalsHaveTheirSentences) {
  const std::string four(16, '\xff');
  struct Case {
    std::string name;
    std::function<void(FakeOcr&)> setup;
    std::string rgba;
    uint32_t width, height;
    std::string sentence;
    bool has_language;
  };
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

TEST(Ocr, EngineSeesGreyEnlargedPictureAndBoxesComeBackInImagePixels) {
  // 100 x 50 is small: enlarged by the largest factor. Red, green, blue, white pixels in the first row.
  auto image = testing::solid(100, 50, 0xffffffffU);
  const uint8_t firsts[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (size_t i = 0; i < 3; ++i) std::copy(firsts[i], firsts[i] + 4, image.pixels.begin() + static_cast<long>(i * 4));
  FakeOcr engine;
  engine.words = {EngineWord{"Hello", 20, 10, 60, 30}, EngineWord{"  ", 0, 0, 4, 4}, EngineWord{" world", 70, 10, 150, 31},
                  EngineWord{"\u3000", 1, 1, 2, 2}};
  auto words = vision::recognize_text(engine, rgba_bytes(image), 100, 50);
  ASSERT_TRUE(words.ok());
  ASSERT_EQ(engine.calls.size(), 1U);
  EXPECT_EQ(engine.calls[0].width, 200U);
  EXPECT_EQ(engine.calls[0].height, 100U);
  // Grey levels at the picture's corner: red, green, blue luma; white elsewhere.
  EXPECT_EQ(engine.calls[0].pixels[0], 76);
  EXPECT_EQ(engine.calls[0].pixels[200 * 100 - 1], 255);
  json list = json::array();
  for (const auto& word : *words) list.push_back(vision::ocr_word_json(word));
  EXPECT_EQ(list.dump(), R"([{"text":"Hello","left":10.0,"top":5.0,"right":30.0,"bottom":15.0},)"
                         R"({"text":" world","left":35.0,"top":5.0,"right":75.0,"bottom":15.5}])");
}

TEST(Ocr, LargePicturesAreNotEnlarged) {
  EXPECT_EQ(vision::upscale_factor(100, 50), vision::kMaxUpscale);
  EXPECT_EQ(vision::upscale_factor(2000, 2000), 1.0);
  EXPECT_EQ(vision::upscale_factor(7680, 7680), 1.0);
  // In between, enlarged up to the pixel budget and no further.
  const double factor = vision::upscale_factor(1920, 1080);
  EXPECT_GT(factor, 1.0);
  EXPECT_LE(1920 * factor * 1080 * factor, static_cast<double>(vision::kUpscalePixelBudget) + 1);
  FakeOcr engine;
  engine.words = {EngineWord{"same", 3, 4, 50, 60}};
  const auto image = testing::solid(2000, 2000, 0xffffffffU);
  auto words = vision::recognize_text(engine, rgba_bytes(image), 2000, 2000);
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(engine.calls[0].width, 2000U);
  EXPECT_EQ((*words)[0].left, 3.0F);
  EXPECT_EQ((*words)[0].bottom, 60.0F);
}

TEST(Ocr, ReadScreenTextKeepsTheFirst2000WordsInOrder) {
  FakeOcr engine;
  for (int i = 0; i < 2500; ++i) engine.words.push_back(EngineWord{"w" + std::to_string(i), i, 0, i + 1, 1});
  const std::string url = data_url(testing::encode_file(testing::solid(3000, 1500, 0xffffffffU), FileFormat::Png));
  auto reply = vision::read_screen_text(engine, url);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  ASSERT_EQ(reply->size(), 2000U);
  EXPECT_EQ((*reply)[0]["text"], "w0");
  EXPECT_EQ((*reply)[1999]["text"], "w1999");
  // Each step's refusal is the reply.
  EXPECT_EQ(outcome(vision::read_screen_text(engine, "   ")), "vision needs an image");
  EXPECT_EQ(outcome(vision::read_screen_text(engine, base64_encode("GIF89a"))), "image is not a readable PNG");
  engine.installed.clear();
  EXPECT_EQ(outcome(vision::read_screen_text(engine, url)),
            "no OCR language packs installed — install a Tesseract language pack such as tesseract-ocr-eng");
}

TEST(Ocr, ConcurrentRecognitionsAreBounded) {
  FakeOcr engine;
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  engine.during = [&] {
    const int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    --active;
  };
  const auto image = testing::solid(2, 2, 0xffffffffU);
  const std::string bytes = rgba_bytes(image);
  std::vector<std::thread> callers;
  const unsigned count = vision::kMaxConcurrentRecognitions * 3;
  for (unsigned i = 0; i < count; ++i) {
    callers.emplace_back([&] { EXPECT_TRUE(vision::recognize_text(engine, bytes, 2, 2).ok()); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(engine.calls.size(), count);
  EXPECT_EQ(most.load(), static_cast<int>(vision::kMaxConcurrentRecognitions));
}

}  // namespace
}  // namespace orvane
