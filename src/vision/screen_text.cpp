#include "vision/screen_text.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

namespace orvane::vision {
namespace {

// A window's part of the screenshot, in its pixels.
struct Area {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool own = false;
  bool holds(float px, float py) const {
    return px >= static_cast<float>(x) && py >= static_cast<float>(y) && px < static_cast<float>(x + width) &&
           py < static_cast<float>(y + height);
  }
};

std::vector<Area> areas_of(const image::RgbaImage& shot, int32_t origin_x, int32_t origin_y,
                           const std::vector<platform::TopLevelWindow>& windows, const std::set<int64_t>& own_pids) {
  std::vector<Area> areas;
  for (const auto& window : windows) {
    const int64_t left = std::max<int64_t>(int64_t{window.rect.x} - origin_x, 0);
    const int64_t top = std::max<int64_t>(int64_t{window.rect.y} - origin_y, 0);
    const int64_t right = std::min<int64_t>(int64_t{window.rect.x} - origin_x + window.rect.width, shot.width);
    const int64_t bottom = std::min<int64_t>(int64_t{window.rect.y} - origin_y + window.rect.height, shot.height);
    const bool own = window.pid != 0 && own_pids.count(window.pid) != 0;
    // A sliver is read with the rest of the screen; this program's window, however small, is never read.
    if (right - left < (own ? 1 : kSmallestWindowSide) || bottom - top < (own ? 1 : kSmallestWindowSide)) continue;
    areas.push_back(Area{static_cast<uint32_t>(left), static_cast<uint32_t>(top), static_cast<uint32_t>(right - left),
                         static_cast<uint32_t>(bottom - top), own});
  }
  return areas;
}

image::RgbaImage crop(const image::RgbaImage& shot, const Area& area) {
  image::RgbaImage out{area.width, area.height, std::vector<uint8_t>(size_t{area.width} * area.height * 4)};
  for (uint32_t row = 0; row < area.height; ++row) {
    std::memcpy(&out.pixels[size_t{row} * area.width * 4],
                &shot.pixels[(size_t{area.y + row} * shot.width + area.x) * 4], size_t{area.width} * 4);
  }
  return out;
}

// The screen with every window painted over in the mean colour of what is
// left, so the desktop is read alone; nothing when windows cover it all.
std::optional<image::RgbaImage> remainder(const image::RgbaImage& shot, const std::vector<Area>& areas) {
  std::vector<bool> covered(size_t{shot.width} * shot.height, false);
  for (const auto& area : areas) {
    for (uint32_t row = area.y; row < area.y + area.height; ++row) {
      std::fill_n(covered.begin() + static_cast<ptrdiff_t>(size_t{row} * shot.width + area.x), area.width, true);
    }
  }
  uint64_t sums[3] = {0, 0, 0};
  uint64_t count = 0;
  for (size_t i = 0; i < covered.size(); ++i) {
    if (covered[i]) continue;
    for (int c = 0; c < 3; ++c) sums[c] += shot.pixels[i * 4 + static_cast<size_t>(c)];
    ++count;
  }
  if (count == 0) return std::nullopt;
  image::RgbaImage out = shot;
  for (size_t i = 0; i < covered.size(); ++i) {
    if (!covered[i]) continue;
    for (int c = 0; c < 3; ++c) out.pixels[i * 4 + static_cast<size_t>(c)] = static_cast<uint8_t>(sums[c] / count);
  }
  return out;
}

Result<std::vector<OcrWord>> recognise(platform::OcrEngine& engine, const image::RgbaImage& picture) {
  const std::string_view pixels(reinterpret_cast<const char*>(picture.pixels.data()), picture.pixels.size());
  return recognize_text(engine, pixels, picture.width, picture.height);
}

}  // namespace

Result<std::vector<OcrWord>> read_display_words(platform::OcrEngine& engine, const image::RgbaImage& shot,
                                                int32_t origin_x, int32_t origin_y,
                                                const std::vector<platform::TopLevelWindow>& windows,
                                                const std::set<int64_t>& own_pids) {
  const std::vector<Area> areas = areas_of(shot, origin_x, origin_y, windows, own_pids);
  if (areas.empty()) return recognise(engine, shot);
  const auto seen_in = [&](size_t index, float cx, float cy) {
    if (!areas[index].holds(cx, cy)) return false;
    for (size_t above = index + 1; above < areas.size(); ++above) {
      if (areas[above].holds(cx, cy)) return false;
    }
    return true;
  };
  std::vector<OcrWord> words;
  for (size_t i = 0; i < areas.size(); ++i) {
    if (areas[i].own) continue;
    auto found = recognise(engine, crop(shot, areas[i]));
    if (!found.ok()) return found.error();
    for (auto& word : *found) {
      const auto dx = static_cast<float>(areas[i].x);
      const auto dy = static_cast<float>(areas[i].y);
      word.left += dx;
      word.right += dx;
      word.top += dy;
      word.bottom += dy;
      if (seen_in(i, (word.left + word.right) / 2, (word.top + word.bottom) / 2)) words.push_back(std::move(word));
    }
  }
  if (auto rest = remainder(shot, areas)) {
    auto found = recognise(engine, *rest);
    if (!found.ok()) return found.error();
    for (auto& word : *found) {
      const float cx = (word.left + word.right) / 2;
      const float cy = (word.top + word.bottom) / 2;
      if (std::none_of(areas.begin(), areas.end(), [&](const Area& a) { return a.holds(cx, cy); })) {
        words.push_back(std::move(word));
      }
    }
  }
  return words;
}

}  // namespace orvane::vision
