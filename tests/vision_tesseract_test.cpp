// Text recognition with the real engine: words shown by a GTK window on a
// private Xvfb are captured with take_screenshot and read back through
// vision_read_text as PNG, JPEG and WebP, in reading order with boxes on the
// words, and the engine starting no threads of its own; screenshots of busy
// desktops (small windows tiled, application windows cascaded, on dark and
// light desktops) read at least every word the tesseract program reads from
// the same PNG; an empty language folder gives the no-language sentence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "core/base64.h"
#include "image/image_codec.h"
#include "platform/ocr_engine.h"
#include "support/image_files.h"
#include "support/test_env.h"
#include "support/x_server.h"
#include "vision/ocr.h"

namespace orvane {
namespace {
using namespace std::chrono_literals;
using testing::FileFormat;

// Linux lists one directory per thread of the process under /proc/self/task, so the number of
// entries is the process's current thread count at the moment of the call.
size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Starts a private 1000x400 24-bit Xvfb, opens the fixture's word window on it, captures it
// through the router, and then reads the same pixels both directly and through vision_read_text in
// three encodings.
TEST(TesseractOcr, ReadsRenderedWordsInEveryFormat) {
  auto server = testing::XServer::start_xvfb("1000x400x24");
  // Overwriting DISPLAY in this process points take_screenshot at the private server rather than
  // at whatever display the test runner had.
  setenv("DISPLAY", server->display().c_str(), 1);
  testing::LineProcess window({"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/input_fixture.py", "--words"},
                              {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}});
  // The fixture prints one JSON line once its window is up. Its "words" entries are used below
  // with items 1 to 4 as the label's left, top, width and height.
  auto line = window.next_line(20s);
  ASSERT_TRUE(line.has_value()) << "the fixture window did not come up";
  const json ready = json::parse(*line);

  // Built from the real command table and system seams, so both commands run the way the app runs
  // them.
  const Router router(app::command_table(app::system_seams()));
  auto shot = router.invoke_inline("take_screenshot", json::object());
  ASSERT_TRUE(shot.ok()) << shot.error().message;
  const std::string url = shot->get<std::string>();
  // The reply is a data URL, and everything after the first comma is the base64 PNG. Without a
  // comma, npos + 1 would wrap to 0 and the whole string would be decoded.
  auto png = base64_decode(std::string_view(url).substr(url.find(',') + 1));
  ASSERT_TRUE(png.ok());
  // Decoding to RGBA gives the width, height and pixel bytes that recognize_text takes directly,
  // and the pixels that are re-encoded as JPEG and WebP below.
  auto pixels = image::decode_image(*png);
  ASSERT_TRUE(pixels.ok());

  // The process's first recognition, on a new thread (OpenMP settings are per
  // thread): the engine starts no threads of its own.
  const std::string rgba(reinterpret_cast<const char*>(pixels->pixels.data()), pixels->pixels.size());
  // These are written inside the thread and read only after join(), so the join is what makes the
  // values visible here.
  size_t threads_before = 0;
  size_t threads_after = 0;
  size_t direct_words = 0;
  // Both counts are taken inside the new thread, so that thread itself is counted before and
  // after, and only threads started by the engine change the difference.
  std::thread([&] {
    threads_before = thread_count();
    auto direct = vision::recognize_text(platform::system_ocr_engine(), rgba, pixels->width, pixels->height);
    threads_after = thread_count();
    // A failed recognition is counted as zero words, so the expectation below fails rather than
    // the test stopping.
    direct_words = direct.ok() ? direct->size() : 0;
  }).join();
  EXPECT_EQ(direct_words, 6U);
  // Any thread the engine started and left running would make threads_after larger than
  // threads_before.
  EXPECT_EQ(threads_after, threads_before);

  // PNG uses the screenshot's own URL. JPEG and WebP re-encode the same decoded pixels, and JPEG
  // is lossy, so the six words must survive its compression artefacts.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"PNG", url},
      {"JPEG", "data:image/jpeg;base64," + base64_encode(testing::encode_file(*pixels, FileFormat::Jpeg))},
      {"WebP", "data:image/webp;base64," + base64_encode(testing::encode_file(*pixels, FileFormat::WebP))},
  };
  for (const auto& [format, image] : inputs) {
    auto reply = router.invoke_inline("vision_read_text", {{"imageBase64", image}});
    ASSERT_TRUE(reply.ok()) << format << ": " << reply.error().message;
    std::vector<std::string> texts;
    for (const auto& word : *reply) texts.push_back(word["text"]);
    // The whole list is compared, order included, so both the spelling and the reading order are
    // checked at once.
    EXPECT_EQ(texts, (std::vector<std::string>{"Orange", "Harbor", "Window", "Market", "Silver", "Garden"})) << format;
    // Each box lies on its label (a few pixels of slack for glyph edges).
    for (size_t i = 0; i < reply->size() && i < ready["words"].size(); ++i) {
      const auto& word = (*reply)[i];
      const auto& label = ready["words"][i];
      // For a label at x=100 with width 80, the box's left must be at least 96, its right at most
      // 184, and its width more than 40.
      const double lx = label[1], ly = label[2], lw = label[3], lh = label[4];
      EXPECT_GE(word["left"].get<double>(), lx - 4) << format << " " << word.dump();
      EXPECT_GE(word["top"].get<double>(), ly - 4) << format << " " << word.dump();
      EXPECT_LE(word["right"].get<double>(), lx + lw + 4) << format << " " << word.dump();
      EXPECT_LE(word["bottom"].get<double>(), ly + lh + 4) << format << " " << word.dump();
      // Requiring more than half the label's width rejects a box on only a letter or two, even
      // though such a box would lie inside the slack.
      EXPECT_GT(word["right"].get<double>() - word["left"].get<double>(), lw / 2) << format << " " << word.dump();
    }
  }
}

// The words the fixture draws its windows from, and the painted target.
std::set<std::string> fixture_words() {
  // The set is seeded with the painted target "falcon" and five other words, then extended with
  // the fixture script's WORDS list, read from its source.
  std::set<std::string> words{"falcon", "open", "share", "print", "export", "close"};
  std::ifstream in(ORVANE_SOURCE_DIR "/tests/support/app_windows_fixture.py");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Skips the 10 characters of the marker itself, so start points at the first word inside the
  // literal.
  const size_t start = text.find("WORDS = (\"") + 10;
  // Takes everything up to ").split()". Removing quotes and newlines then joins the literal's
  // pieces, split across source lines, into one whitespace-separated list.
  std::string list = text.substr(start, text.find(").split()", start) - start);
  std::erase(list, '"');
  std::erase(list, '\n');
  std::istringstream split(list);
  // Splits on whitespace. The set drops any word that is listed twice.
  for (std::string word; split >> word;) words.insert(word);
  return words;
}

// The fixture words among `texts`, lower-cased, each as often as it comes.
std::multiset<std::string> known(const std::vector<std::string>& texts, const std::set<std::string>& vocabulary) {
  // A multiset is used so that a word read three times counts three times when compared below.
  std::multiset<std::string> out;
  for (const auto& text : texts) {
    std::string lower;
    // The cast to unsigned char keeps bytes above 127 out of tolower's undefined negative range.
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tokens outside the vocabulary are dropped, so punctuation and stray glyphs read by either
    // side do not affect the comparison.
    if (vocabulary.count(lower) != 0) out.insert(lower);
  }
  return out;
}

// Four busy screens share one 1920x1080 server and one router. For each screen, the
// fixture-vocabulary words the tesseract program reads from the saved PNG must all be read by
// vision_read_text too.
TEST(TesseractOcr, BusyScreensReadAtLeastWhatTheProgramReads) {
  // name labels failure messages, root is the xsetroot colour, and windows is appended to the
  // fixture's base arguments.
  struct Screen {
    std::string name, root;
    std::vector<std::string> windows;
  };
  const std::vector<Screen> screens = {
      {"5 small windows on a dark desktop", "black", {"--layout", "tile", "--count", "5", "--target-in", "3"}},
      {"5 small windows on a light desktop", "white", {"--layout", "tile", "--count", "5", "--target-in", "3"}},
      {"20 small windows on a dark desktop", "black", {"--layout", "tile", "--count", "20", "--target-in", "13"}},
      {"5 application windows cascaded on a dark desktop, one dark", "black",
       {"--count", "5", "--width", "1200", "--height", "800", "--dark", "2"}},
  };
  const auto vocabulary = fixture_words();
  auto server = testing::XServer::start_xvfb("1920x1080x24");
  setenv("DISPLAY", server->display().c_str(), 1);
  const Router router(app::command_table(app::system_seams()));
  // Provides a folder for screen.png, which each screen overwrites.
  testing::TempHome home;
  for (const auto& screen : screens) {
    // Paints the root window a solid colour so that the desktop behind the windows is dark or
    // light.
    ASSERT_EQ(testing::run_with_env({"xsetroot", "-solid", screen.root}, {{"DISPLAY", server->display()}}), 0);
    // Every screen uses 380x270 windows with "Falcon" as the target. Each screen's own arguments
    // follow these.
    std::vector<std::string> argv{"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/app_windows_fixture.py",
                                  "--width", "380", "--height", "270", "--target", "Falcon"};
    argv.insert(argv.end(), screen.windows.begin(), screen.windows.end());
    testing::LineProcess windows(argv, {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}});
    ASSERT_TRUE(windows.next_line(20s).has_value()) << screen.name << ": the windows did not come up";
    // A fixed pause between the fixture's ready line and the capture.
    std::this_thread::sleep_for(300ms);

    auto shot = router.invoke_inline("take_screenshot", json::object());
    ASSERT_TRUE(shot.ok()) << shot.error().message;
    const std::string url = shot->get<std::string>();
    const auto png_path = home.home() / "screen.png";
    std::ofstream(png_path, std::ios::binary) << *base64_decode(std::string_view(url).substr(url.find(',') + 1));

    // The same data URL that was written to disk is passed unchanged, so both readers see
    // identical bytes.
    auto reply = router.invoke_inline("vision_read_text", {{"imageBase64", url}});
    ASSERT_TRUE(reply.ok()) << screen.name << ": " << reply.error().message;
    std::vector<std::string> ours;
    for (const auto& word : *reply) ours.push_back(word["text"]);
    // The "stdout" output base makes the program print its text rather than write a file.
    // OMP_THREAD_LIMIT=1 limits it to one thread.
    auto program = testing::run_program({"/usr/bin/tesseract", png_path.string(), "stdout"}, {{"OMP_THREAD_LIMIT", "1"}});
    ASSERT_EQ(program.exit_code, 0) << program.err;
    std::istringstream split(program.out);
    std::vector<std::string> theirs;
    for (std::string word; split >> word;) theirs.push_back(word);

    // Only vocabulary words, lower-cased, are compared, so differences in case or in non-word
    // tokens between the two readers don't count.
    const auto ours_known = known(ours, vocabulary);
    const auto theirs_known = known(theirs, vocabulary);
    // The painted word, wherever the program reads it.
    if (theirs_known.count("falcon") != 0) EXPECT_EQ(ours_known.count("falcon"), 1U) << screen.name;
    // Every word the program reads, as often as it reads it, is read here too.
    std::vector<std::string> missed;
    // Both multisets are sorted, and set_difference keeps multiplicity. If the program reads
    // "open" three times and this side reads it twice, one "open" lands in missed.
    std::set_difference(theirs_known.begin(), theirs_known.end(), ours_known.begin(), ours_known.end(),
                        std::back_inserter(missed));
    EXPECT_TRUE(missed.empty()) << screen.name << ": the program read what we did not: " << ::testing::PrintToString(missed);
  }
}

TEST(TesseractOcr, LanguagesAndTheEmptyFolder) {
  // Uses the real engine's installed data. The list must start with "eng" and must not contain
  // "osd".
  auto languages = vision::list_ocr_languages(platform::system_ocr_engine());
  ASSERT_TRUE(languages.ok()) << languages.error().message;
  ASSERT_FALSE(languages->empty());
  EXPECT_EQ(languages->front(), "eng");
  EXPECT_EQ(std::count(languages->begin(), languages->end(), "osd"), 0);
  EXPECT_TRUE(vision::has_ocr_language(platform::system_ocr_engine()));

  testing::TempHome home;
  // An existing but empty language folder, set through TESSDATA_PREFIX for a separate invoke
  // process.
  const auto empty = home.home() / "tessdata";
  std::filesystem::create_directories(empty);
  // A 20x10 all-white PNG.
  const std::string png = testing::encode_file(testing::solid(20, 10, 0xffffffffU), FileFormat::Png);
  auto result = testing::run_invoke("vision_read_text", json({{"imageBase64", base64_encode(png)}}).dump(),
                                    {{"TESSDATA_PREFIX", empty.string()}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            "no OCR language packs installed — install a Tesseract language pack such as tesseract-ocr-eng");
  auto missing = testing::run_invoke("vision_read_text", json({{"imageBase64", base64_encode(png)}}).dump(),
                                     {{"TESSDATA_PREFIX", (home.home() / "nowhere").string()}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.out.starts_with("cannot list OCR languages: '")) << missing.out;
}

}  // namespace
}  // namespace orvane
