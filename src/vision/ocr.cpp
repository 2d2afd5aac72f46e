// On-device text recognition through the OCR seam: languages, preparing the
// picture (grey, upscaled) and words with their boxes.
#include "vision/ocr.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include "core/caught.h"
#include "core/unicode.h"
#include "runtime/runtime.h"

namespace orvane::vision {
namespace {

// One engine per recognition running: each holds 15 to 25 MB beside the
// shared language model, so six bound the engines to about 150 MB.
unsigned recognition_limit() {
  const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
  return std::min(6U, processors);
}

std::counting_semaphore<64>& recognition_slots() {
  static std::counting_semaphore<64> slots(static_cast<std::ptrdiff_t>(kMaxConcurrentRecognitions));
  return slots;
}

class SlotGuard {
 public:
  SlotGuard() { recognition_slots().acquire(); }
  ~SlotGuard() { recognition_slots().release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
};

// Polarity is judged per tile of this side: small enough that a dark bar a few
// lines tall is found, large enough that the strokes of big letters do not
// outweigh the background around them.
constexpr uint32_t kTile = 16;
// A mark is ink when it is this much darker than its tile's background.
constexpr int kInkContrast = 56;

std::vector<uint8_t> luma_of(std::string_view rgba, uint32_t width, uint32_t height) {
  std::vector<uint8_t> gray(static_cast<size_t>(width) * height);
  const auto* src = reinterpret_cast<const uint8_t*>(rgba.data());
  for (size_t i = 0; i < gray.size(); ++i) {
    const uint8_t* p = src + i * 4;
    gray[i] = static_cast<uint8_t>((299U * p[0] + 587U * p[1] + 114U * p[2] + 500U) / 1000U);
  }
  return gray;
}

// Each tile's background: the commonest of 32 grey bands (text covers less of
// a tile than the ground it stands on, and anti-aliasing spreads it over many levels).
struct Tiles {
  uint32_t across = 0, down = 0;
  std::vector<uint8_t> background;
  std::vector<bool> flat;  // one grey band throughout
  std::vector<bool> dark;
  size_t at(uint32_t x, uint32_t y) const { return size_t{y / kTile} * across + x / kTile; }
};

Tiles tile_backgrounds(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height) {
  Tiles tiles;
  tiles.across = (width + kTile - 1) / kTile;
  tiles.down = (height + kTile - 1) / kTile;
  tiles.background.resize(size_t{tiles.across} * tiles.down);
  tiles.flat.resize(tiles.background.size());
  std::vector<uint16_t> bands(size_t{tiles.across} * 32);
  for (uint32_t ty = 0; ty < tiles.down; ++ty) {
    std::fill(bands.begin(), bands.end(), 0);
    const uint32_t y_end = std::min(height, (ty + 1) * kTile);
    for (uint32_t y = ty * kTile; y < y_end; ++y) {
      const uint8_t* row = &gray[size_t{y} * width];
      for (uint32_t x = 0; x < width; ++x) ++bands[size_t{x / kTile} * 32 + row[x] / 8];
    }
    for (uint32_t tx = 0; tx < tiles.across; ++tx) {
      const uint16_t* b = &bands[size_t{tx} * 32];
      const auto top = static_cast<uint32_t>(std::max_element(b, b + 32) - b);
      tiles.background[size_t{ty} * tiles.across + tx] = static_cast<uint8_t>(top * 8 + 4);
      const uint32_t pixels = (std::min(width, (tx + 1) * kTile) - tx * kTile) * (y_end - ty * kTile);
      tiles.flat[size_t{ty} * tiles.across + tx] = b[top] == pixels;
    }
  }
  // Dark ground is a block of dark tiles, not a scatter of them: the strokes
  // of large dark letters outweigh the paper in a tile here and there, and
  // turning those tiles light would cut the letters. A group of dark tiles
  // counts when it is at least six tiles and fills half its bounding box.
  const size_t count = tiles.background.size();
  std::vector<bool> own(count);
  for (size_t i = 0; i < count; ++i) own[i] = tiles.background[i] < 128;
  // Flat dark tiles hold nothing to read; left dark, they keep the page's
  // levels as the engine would see them without this (a light page beside a
  // black band stays the same picture), so only dark ground with marks turns light.
  tiles.dark.assign(count, false);
  std::vector<size_t> group, pending;
  std::vector<bool> seen(count, false);
  for (size_t start = 0; start < count; ++start) {
    if (!own[start] || seen[start]) continue;
    group.clear();
    pending.assign(1, start);
    seen[start] = true;
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    while (!pending.empty()) {
      const size_t at = pending.back();
      pending.pop_back();
      group.push_back(at);
      const auto x = static_cast<uint32_t>(at % tiles.across);
      const auto y = static_cast<uint32_t>(at / tiles.across);
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      const auto visit = [&](size_t next) {
        if (own[next] && !seen[next]) {
          seen[next] = true;
          pending.push_back(next);
        }
      };
      if (x > 0) visit(at - 1);
      if (x + 1 < tiles.across) visit(at + 1);
      if (y > 0) visit(at - tiles.across);
      if (y + 1 < tiles.down) visit(at + tiles.across);
    }
    const size_t box = size_t{right - left + 1} * (bottom - top + 1);
    const bool marked = std::any_of(group.begin(), group.end(), [&](size_t i) { return !tiles.flat[i]; });
    if (marked && group.size() >= 6 && 2 * group.size() >= box) {
      for (size_t i : group) tiles.dark[i] = true;
    }
  }
  // A light tile all but surrounded by dark ground is inside a large light letter.
  std::vector<bool> filled = tiles.dark;
  for (uint32_t ty = 1; ty + 1 < tiles.down; ++ty) {
    for (uint32_t tx = 1; tx + 1 < tiles.across; ++tx) {
      int dark = 0;
      for (uint32_t ny = ty - 1; ny <= ty + 1; ++ny) {
        for (uint32_t nx = tx - 1; nx <= tx + 1; ++nx) dark += tiles.dark[size_t{ny} * tiles.across + nx] ? 1 : 0;
      }
      if (dark >= 7) filled[size_t{ty} * tiles.across + tx] = true;
    }
  }
  tiles.dark = std::move(filled);
  return tiles;
}

// The median height of the letter-like marks, from runs of ink joined row to
// row (8-connected); 0 when there are too few to tell, or too many runs to be text.
uint32_t median_mark_height(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height, const Tiles& tiles) {
  constexpr size_t kMostRuns = 400000;
  struct Mark {
    uint32_t parent, left, right, top, bottom;
  };
  std::vector<Mark> marks;
  const auto root = [&marks](uint32_t i) {
    while (marks[i].parent != i) i = marks[i].parent = marks[marks[i].parent].parent;
    return i;
  };
  std::vector<std::pair<uint32_t, uint32_t>> previous, current;  // run start, mark index
  std::vector<uint32_t> previous_end, current_end;
  for (uint32_t y = 0; y < height; ++y) {
    current.clear();
    current_end.clear();
    const uint8_t* row = &gray[size_t{y} * width];
    size_t p = 0;
    for (uint32_t x = 0; x < width;) {
      const int background = tiles.dark[tiles.at(x, y)] ? 255 - tiles.background[tiles.at(x, y)]
                                                         : tiles.background[tiles.at(x, y)];
      if (row[x] + kInkContrast > background) {
        ++x;
        continue;
      }
      const uint32_t start = x;
      while (x < width) {
        const size_t t = tiles.at(x, y);
        const int ground = tiles.dark[t] ? 255 - tiles.background[t] : tiles.background[t];
        if (row[x] + kInkContrast > ground) break;
        ++x;
      }
      if (marks.size() >= kMostRuns) return 0;
      const auto index = static_cast<uint32_t>(marks.size());
      marks.push_back(Mark{index, start, x - 1, y, y});
      // Join the runs of the row above that touch this one, corners included.
      while (p < previous.size() && previous_end[p] + 1 < start) ++p;
      for (size_t q = p; q < previous.size() && previous[q].first <= x; ++q) {
        const uint32_t a = root(previous[q].second);
        const uint32_t b = root(index);
        if (a == b) continue;
        marks[b].parent = a;
        marks[a].left = std::min(marks[a].left, marks[b].left);
        marks[a].right = std::max(marks[a].right, marks[b].right);
        marks[a].top = std::min(marks[a].top, marks[b].top);
        marks[a].bottom = std::max(marks[a].bottom, marks[b].bottom);
      }
      current.emplace_back(start, index);
      current_end.push_back(x - 1);
    }
    std::swap(previous, current);
    std::swap(previous_end, current_end);
  }
  std::vector<uint32_t> heights;
  for (uint32_t i = 0; i < marks.size(); ++i) {
    if (marks[i].parent != i) continue;
    const uint32_t h = marks[i].bottom - marks[i].top + 1;
    const uint32_t w = marks[i].right - marks[i].left + 1;
    // Dots, dashes and rules are not letters, nor are frames and pictures.
    if (h >= 3 && h <= 48 && w <= 8 * h) heights.push_back(h);
  }
  if (heights.size() < 3) return 0;
  std::nth_element(heights.begin(), heights.begin() + static_cast<ptrdiff_t>(heights.size() / 2), heights.end());
  return heights[heights.size() / 2];
}

platform::GrayImage enlarge(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height, double factor) {
  platform::GrayImage out;
  out.width = static_cast<uint32_t>(std::lround(width * factor));
  out.height = static_cast<uint32_t>(std::lround(height * factor));
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  const double sx = static_cast<double>(width) / out.width;
  const double sy = static_cast<double>(height) / out.height;
  for (uint32_t y = 0; y < out.height; ++y) {
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(height - 1));
    const auto y0 = static_cast<uint32_t>(fy);
    const uint32_t y1 = std::min(y0 + 1, height - 1);
    const double wy = fy - y0;
    for (uint32_t x = 0; x < out.width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(width - 1));
      const auto x0 = static_cast<uint32_t>(fx);
      const uint32_t x1 = std::min(x0 + 1, width - 1);
      const double wx = fx - x0;
      const auto at = [&](uint32_t px, uint32_t py) { return static_cast<double>(gray[size_t{py} * width + px]); };
      const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
      const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
      out.pixels[size_t{y} * out.width + x] = static_cast<uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
    }
  }
  return out;
}

}  // namespace

const unsigned kMaxConcurrentRecognitions = recognition_limit();

json ocr_word_json(const OcrWord& word) {
  json out = json::object();
  out["text"] = word.text;
  out["left"] = static_cast<double>(word.left);
  out["top"] = static_cast<double>(word.top);
  out["right"] = static_cast<double>(word.right);
  out["bottom"] = static_cast<double>(word.bottom);
  return out;
}

EnginePicture prepare_picture(std::string_view rgba, uint32_t width, uint32_t height, Look look) {
  std::vector<uint8_t> gray = luma_of(rgba, width, height);
  const Tiles tiles = tile_backgrounds(gray, width, height);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &gray[size_t{y} * width];
    for (uint32_t tx = 0; tx < tiles.across; ++tx) {
      if (!tiles.dark[size_t{y / kTile} * tiles.across + tx]) continue;
      for (uint32_t x = tx * kTile; x < std::min(width, (tx + 1) * kTile); ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
    }
  }
  EnginePicture out;
  const uint32_t marks = median_mark_height(gray, width, height, tiles);
  const double pixels = static_cast<double>(width) * height;
  const bool small = marks != 0 && marks <= kSmallGlyphHeight;
  const bool smallish = marks > kSmallGlyphHeight && marks <= kCloserGlyphHeight;
  if (look == Look::kFirst ? small : smallish) {
    out.factor = std::min(kMaxUpscale, std::sqrt(static_cast<double>(kUpscalePixelBudget) / pixels));
  }
  if (look == Look::kCloser && out.factor <= 1.0) return EnginePicture{platform::GrayImage{}, 1.0};
  if (out.factor > 1.0) {
    out.gray = enlarge(gray, width, height, out.factor);
  } else {
    out.factor = 1.0;
    out.gray = platform::GrayImage{width, height, std::move(gray)};
  }
  return out;
}

Result<std::vector<std::string>> list_ocr_languages(platform::OcrEngine& engine) {
  auto languages = engine.languages();
  if (!languages.ok()) return languages.error();
  std::stable_partition(languages->begin(), languages->end(),
                        [](const std::string& tag) { return ascii_lower(tag).starts_with("en"); });
  return languages;
}

bool has_ocr_language(platform::OcrEngine& engine) {
  auto languages = list_ocr_languages(engine);
  return languages.ok() && !languages->empty();
}

namespace {

Error no_language() {
  return make_error("no OCR language packs installed — install a Tesseract language pack such as tesseract-ocr-eng");
}

Status check_pixels(std::string_view rgba, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return make_error("OCR needs a non-empty screenshot");
  const uint64_t expected = uint64_t{width} * height * 4;  // 32-bit sides cannot overflow 64 bits
  if (rgba.size() != expected) {
    return make_error("screenshot bytes (" + std::to_string(rgba.size()) + ") do not match dimensions (" +
                      std::to_string(expected) + ")");
  }
  return ok_status();
}

Result<std::vector<OcrWord>> recognize_in(platform::OcrEngine& engine, const std::string& language,
                                          std::string_view rgba, uint32_t width, uint32_t height,
                                          Look look = Look::kFirst) {
  SlotGuard slot;
  const EnginePicture prepared = prepare_picture(rgba, width, height, look);
  if (prepared.gray.pixels.empty()) return std::vector<OcrWord>{};
  auto found = engine.recognize(prepared.gray, language);
  if (!found.ok()) return found.error();

  const double back_x = static_cast<double>(width) / prepared.gray.width;
  const double back_y = static_cast<double>(height) / prepared.gray.height;
  std::vector<OcrWord> words;
  for (auto& word : *found) {
    if (trim_unicode(word.text).empty()) continue;
    words.push_back(OcrWord{std::move(word.text), static_cast<float>(word.left * back_x),
                            static_cast<float>(word.top * back_y), static_cast<float>(word.right * back_x),
                            static_cast<float>(word.bottom * back_y)});
  }
  return words;
}

std::string_view bytes_of(const image::RgbaImage& picture) {
  return {reinterpret_cast<const char*>(picture.pixels.data()), picture.pixels.size()};
}

// The pictures still to read and what came of each, shared with the helpers,
// which may start after the caller has finished all the work.
struct Batch {
  Batch(platform::OcrEngine& e, std::string l, const std::vector<image::RgbaImage>& p, Look k)
      : engine(e), language(std::move(l)), pictures(p), look(k), results(p.size()) {
    order.resize(p.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The largest first, so no one thread is left with a big one at the end.
    std::stable_sort(order.begin(), order.end(), [&p](size_t a, size_t b) {
      return p[a].pixels.size() > p[b].pixels.size();
    });
  }
  platform::OcrEngine& engine;
  const std::string language;
  const std::vector<image::RgbaImage>& pictures;
  const Look look;
  std::vector<size_t> order;
  std::vector<std::optional<Result<std::vector<OcrWord>>>> results;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable idle;
  bool closed = false;  // the caller no longer waits: late helpers leave at once
  unsigned working = 0;

  void work() {
    for (size_t n = next++; n < order.size() && !failed; n = next++) {
      const size_t i = order[n];
      auto words = caught([&] { return recognize_in(engine, language, bytes_of(pictures[i]), pictures[i].width,
                                                    pictures[i].height, look); });
      results[i] = words.ok() ? std::move(words).value() : Result<std::vector<OcrWord>>(words.error());
      if (!results[i]->ok()) failed = true;
    }
  }
  void help() {
    {
      std::lock_guard hold(mutex);
      if (closed) return;
      ++working;
    }
    work();
    std::lock_guard hold(mutex);
    --working;
    idle.notify_all();
  }
};

}  // namespace

Result<std::vector<OcrWord>> recognize_text(platform::OcrEngine& engine, std::string_view rgba, uint32_t width,
                                            uint32_t height) {
  auto languages = list_ocr_languages(engine);
  if (!languages.ok()) return languages.error();
  if (languages->empty()) return no_language();
  if (auto checked = check_pixels(rgba, width, height); !checked.ok()) return checked.error();
  return recognize_in(engine, languages->front(), rgba, width, height);
}

Result<std::vector<std::vector<OcrWord>>> recognize_pictures(platform::OcrEngine& engine,
                                                             const std::vector<image::RgbaImage>& pictures, Look look) {
  auto languages = list_ocr_languages(engine);
  if (!languages.ok()) return languages.error();
  if (languages->empty()) return no_language();
  for (const auto& picture : pictures) {
    if (auto checked = check_pixels(bytes_of(picture), picture.width, picture.height); !checked.ok()) {
      return checked.error();
    }
  }
  auto batch = std::make_shared<Batch>(engine, languages->front(), pictures, look);
  const size_t helpers = std::min<size_t>(kMaxConcurrentRecognitions, pictures.size());
  for (size_t i = 1; i < helpers; ++i) runtime::spawn_blocking([batch] { batch->help(); });
  batch->work();
  {
    std::unique_lock hold(batch->mutex);
    batch->closed = true;
    batch->idle.wait(hold, [&] { return batch->working == 0; });
  }
  std::vector<std::vector<OcrWord>> out;
  out.reserve(pictures.size());
  for (auto& result : batch->results) {
    if (result && !result->ok()) return result->error();
  }
  for (auto& result : batch->results) out.push_back(std::move(*result).value());
  return out;
}

}  // namespace orvane::vision
