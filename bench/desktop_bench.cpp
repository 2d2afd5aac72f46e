// Desktop capture, text recognition and typing, each against a baseline timed
// in the same rounds (arms interleaved, so both see the same machine load):
// - take_screenshot's routine on a 1920x1080 screen (connect, list monitors,
//   MIT-SHM copy, RGBA conversion, PNG, base64) against a bare XShmGetImage into
//   a segment attached once plus the fastest PNG encoder found here;
// - vision_read_text through the router against the tesseract program on the
//   same PNG, model and page mode (and on the grey, enlarged picture we hand
//   the engine, so the engine's own work is compared too);
// - typing 1,000 ASCII characters and 200 characters off the keyboard map,
//   against bare XTest key events for the same number of ASCII characters.
// The bench starts its own Xvfb and the GTK fixture that shows words.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "core/base64.h"
#include "desktop_control/displays.h"
#include "image/image_codec.h"
#include "platform/input_backend.h"
#include "platform/x11/x_connection.h"
#include "router/router.h"
#include "vision/ocr.h"
#include "compare_arms.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define ORVANE_STB_HEADER <stb/stb_image_write.h>
#include "image/stb_quiet.h"

extern char** environ;

namespace orvane {
namespace {
namespace fs = std::filesystem;
using bench::compare;
using bench::ms_of;
using bench::stats;

int run(std::vector<std::string> argv, const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- PNG encoders for the baseline -------------------------------------------
void png_append(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
std::string libpng_encode(const uint8_t* pixels, int w, int h, int level, int filter, int strategy) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, &png_append, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
  png_set_compression_level(png, level);
  png_set_compression_strategy(png, strategy);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, pixels + static_cast<size_t>(y) * w * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}
void stb_append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// --- Screen content -------------------------------------------------------------
// Paints the root with something like a desktop: flat panels, a gradient, a
// photo, and rows of small dark marks standing in for text.
void paint_root(platform::x11::XConnection& x, int w, int h) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  std::mt19937 random(7);
  for (int y = 0; y < h; ++y) {
    for (int xx = 0; xx < w; ++xx) {
      // The content pane carries a soft diagonal gradient and a photo, as many
      // themes and pages do: flat fills alone would favour run-length encoders.
      const auto shade = static_cast<uint32_t>(0xfa - ((xx + y) * 0x12) / (w + h));
      uint32_t colour = (xx < 300) ? 0x2b2f36U : (y < 60 ? 0xf0f0f0U : (shade << 16) | (shade << 8) | shade);
      if (y > 80 && (y % 24) < 12 && xx > 320 && xx < 1800 && (random() % 5) == 0) colour = 0x202020U;
      if (xx >= 1300 && xx < 1780 && y >= 640 && y < 960) {
        const auto grain = static_cast<uint32_t>(random() % 16);
        colour = ((0x60U + grain + static_cast<uint32_t>(y - 640) / 4) << 16) | ((0x80U + grain) << 8) |
                 (0x40U + grain + static_cast<uint32_t>(xx - 1300) / 4);
      }
      pixels[static_cast<size_t>(y) * w + xx] = colour;
    }
  }
  XImage* image = XCreateImage(x.display(), DefaultVisual(x.display(), 0), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 32, 0);
  Pixmap pixmap = XCreatePixmap(x.display(), x.root(), static_cast<unsigned>(w), static_cast<unsigned>(h), 24);
  GC gc = XCreateGC(x.display(), pixmap, 0, nullptr);
  XPutImage(x.display(), pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XSetWindowBackgroundPixmap(x.display(), x.root(), pixmap);
  XClearWindow(x.display(), x.root());
  XFreeGC(x.display(), gc);
  image->data = nullptr;
  XDestroyImage(image);
  (void)x.sync("painting");
}

void bench_capture() {
  auto connection = platform::x11::XConnection::open();
  if (!connection.ok()) throw std::runtime_error(connection.error().message);
  auto& x = **connection;
  const int w = 1920;
  const int h = 1080;
  paint_root(x, w, h);

  // Baseline: one segment attached once, then only XShmGetImage.
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(x.display(), DefaultVisual(x.display(), 0), 24, ZPixmap, nullptr, &segment,
                                  static_cast<unsigned>(w), static_cast<unsigned>(h));
  segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  shmctl(segment.shmid, IPC_RMID, nullptr);
  XShmAttach(x.display(), &segment);
  XSync(x.display(), False);
  const auto* raw = reinterpret_cast<const uint8_t*>(image->data);
  // The encoders are chosen on the real screen, not on a blank segment.
  XShmGetImage(x.display(), x.root(), image, 0, 0, AllPlanes);

  // The fastest encoder here, by a first measurement of each.
  struct Encoder {
    std::string name;
    std::function<std::string()> encode;
  };
  std::vector<Encoder> encoders = {
      {"libpng level 1, sub filter", [&] { return libpng_encode(raw, w, h, 1, PNG_FILTER_SUB, 0); }},
      {"libpng level 1, no filter", [&] { return libpng_encode(raw, w, h, 1, PNG_FILTER_NONE, 0); }},
      {"libpng level 1, sub filter, RLE", [&] { return libpng_encode(raw, w, h, 1, PNG_FILTER_SUB, 3); }},
      {"libpng level 1, up filter, RLE", [&] { return libpng_encode(raw, w, h, 1, PNG_FILTER_UP, 3); }},
      {"stb_image_write", [&] {
         std::string out;
         stbi_write_png_compression_level = 1;
         stbi_write_png_to_func(stb_append, &out, w, h, 4, raw, w * 4);
         return out;
       }},
  };
  size_t best = 0;
  double best_ms = 1e18;
  for (size_t i = 0; i < encoders.size(); ++i) {
    std::vector<double> t;
    for (int r = 0; r < 5; ++r) t.push_back(ms_of([&] { (void)encoders[i].encode(); }));
    const double median = stats(t).median;
    std::printf("  encoder %-36s median %8.2f ms, %zu bytes\n", encoders[i].name.c_str(), median,
                encoders[i].encode().size());
    if (median < best_ms) {
      best_ms = median;
      best = i;
    }
  }
  size_t sink = 0;
  compare("1920x1080 capture + PNG", 30,
          {{"baseline: XShmGetImage + " + encoders[best].name,
            [&] {
              XShmGetImage(x.display(), x.root(), image, 0, 0, AllPlanes);
              sink += encoders[best].encode().size();
            }},
           {"capture_display_png (data URL)", [&] {
              auto url = desktop_control::capture_display_png(platform::system_display_source(), std::nullopt);
              if (!url.ok()) throw std::runtime_error(url.error().message);
              sink += url->size();
            }}});
  XShmDetach(x.display(), &segment);
  image->data = nullptr;
  XDestroyImage(image);
  shmdt(segment.shmaddr);
  if (sink == 0) std::puts("");
}

void bench_ocr(const fs::path& folder) {
  const Router router(app::command_table(app::system_seams()));
  auto shot = router.invoke_inline("take_screenshot", json::object());
  if (!shot.ok()) throw std::runtime_error(shot.error().message);
  const std::string url = shot->get<std::string>();
  auto png = base64_decode(std::string_view(url).substr(url.find(',') + 1));
  const fs::path png_path = folder / "words.png";
  std::ofstream(png_path, std::ios::binary) << *png;

  // The picture the engine is handed: grey, dark on light, enlarged where the text is small.
  auto pixels = image::decode_image(*png);
  const std::string_view rgba(reinterpret_cast<const char*>(pixels->pixels.data()), pixels->pixels.size());
  const vision::EnginePicture prepared = vision::prepare_picture(rgba, pixels->width, pixels->height);
  std::printf("OCR picture %ux%u, enlarged %.2fx for the engine\n", pixels->width, pixels->height, prepared.factor);
  // Written here rather than by an image tool, which this machine may lack.
  bool have_prepared = false;
  {
    image::RgbaImage grey{prepared.gray.width, prepared.gray.height,
                          std::vector<uint8_t>(size_t{prepared.gray.width} * prepared.gray.height * 4, 255)};
    for (size_t i = 0; i < prepared.gray.pixels.size(); ++i) {
      grey.pixels[i * 4] = grey.pixels[i * 4 + 1] = grey.pixels[i * 4 + 2] = prepared.gray.pixels[i];
    }
    auto encoded = image::encode_png(grey);
    if (encoded.ok()) {
      std::ofstream(folder / "prepared.png", std::ios::binary) << *encoded;
      have_prepared = true;
    }
  }

  const json args = {{"imageBase64", url}};
  size_t words = 0;
  std::vector<std::pair<std::string, std::function<void()>>> arms = {
      {"tesseract CLI, same PNG, --psm 3, 1 thread",
       [&] { run({"tesseract", png_path.string(), "stdout", "--psm", "3", "-l", "eng"}, {"OMP_THREAD_LIMIT=1"}); }},
      {"vision_read_text", [&] { words += router.invoke_inline("vision_read_text", args)->size(); }},
  };
  if (have_prepared) {
    arms.emplace_back("tesseract CLI, the engine's prepared picture", [&] {
      run({"tesseract", (folder / "prepared.png").string(), "stdout", "--psm", "11", "-l", "eng"},
          {"OMP_THREAD_LIMIT=1"});
    });
  }
  compare("text recognition of the words window", 10, arms);
}

void bench_typing() {
  auto connection = platform::x11::XConnection::open();
  auto& x = **connection;
  const std::string ascii = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  std::string unicode;
  for (char32_t i = 0; i < 200; ++i) {
    const char32_t c = U'\u4e00' + i;
    unicode += static_cast<char>(0xe0 | (c >> 12));
    unicode += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    unicode += static_cast<char>(0x80 | (c & 0x3f));
  }
  const KeyCode a = XKeysymToKeycode(x.display(), XK_a);
  compare("typing", 5,
          {{"baseline: bare XTest, 1000 key clicks",
            [&] {
              for (int i = 0; i < 1000; ++i) {
                XTestFakeKeyEvent(x.display(), a, True, CurrentTime);
                XTestFakeKeyEvent(x.display(), a, False, CurrentTime);
              }
              XSync(x.display(), False);
            }},
           {"type_text, 1000 ASCII characters",
            [&] { (void)(*platform::system_input().open())->type_text(ascii); }},
           {"type_text, 200 characters off the keyboard map",
            [&] { (void)(*platform::system_input().open())->type_text(unicode); }}});
}

}  // namespace
}  // namespace orvane

int main() {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/orvane-desktop-bench-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  // A private 1920x1080 Xvfb; its number comes back through -displayfd.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    dup2(fds[1], 3);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(fds[1]);
  char number[16] = {};
  if (read(fds[0], number, sizeof number - 1) <= 0) return 1;
  const std::string display = ":" + std::string(number).substr(0, std::string(number).find('\n'));
  setenv("DISPLAY", display.c_str(), 1);
  std::printf("Xvfb on %s\n", display.c_str());
  int status = 0;
  try {
    orvane::bench_capture();
    orvane::bench_typing();
    // The words window for text recognition.
    const pid_t fixture = fork();
    if (fixture == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl("/usr/bin/python3", "python3", ORVANE_SOURCE_DIR "/tests/support/input_fixture.py", "--words", nullptr);
      _exit(127);
    }
    sleep(3);
    orvane::bench_ocr(folder);
    kill(fixture, SIGTERM);
    waitpid(fixture, nullptr, 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    status = 1;
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(folder);
  return status;
}
