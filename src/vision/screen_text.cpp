// The words of a captured display, read per visible window area.
#include "vision/screen_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <string_view>

namespace orvane::vision {
namespace {

// A rectangle of the screenshot, right and bottom edges excluded.
struct Rect {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  int64_t width() const { return right - left; }
  int64_t height() const { return bottom - top; }
  int64_t area() const { return width() * height(); }
  bool empty() const { return right <= left || bottom <= top; }
  bool overlaps(const Rect& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
  bool holds(float x, float y) const {
    return x >= static_cast<float>(left) && y >= static_cast<float>(top) && x < static_cast<float>(right) &&
           y < static_cast<float>(bottom);
  }
};

// A set of pixels as disjoint rectangles.
using Region = std::vector<Rect>;

int64_t area_of(const Region& region) {
  return std::accumulate(region.begin(), region.end(), int64_t{0}, [](int64_t sum, const Rect& r) { return sum + r.area(); });
}

bool region_holds(const Region& region, float x, float y) {
  return std::any_of(region.begin(), region.end(), [&](const Rect& r) { return r.holds(x, y); });
}

void subtract(Region& region, const Rect& cut) {
  Region out;
  for (const Rect& r : region) {
    if (!r.overlaps(cut)) {
      out.push_back(r);
      continue;
    }
    if (r.top < cut.top) out.push_back({r.left, r.top, r.right, cut.top});
    if (cut.bottom < r.bottom) out.push_back({r.left, cut.bottom, r.right, r.bottom});
    const int64_t top = std::max(r.top, cut.top);
    const int64_t bottom = std::min(r.bottom, cut.bottom);
    if (r.left < cut.left) out.push_back({r.left, top, cut.left, bottom});
    if (cut.right < r.right) out.push_back({cut.right, top, r.right, bottom});
  }
  region = std::move(out);
}

// The parts of a region that touch one another, each a region of its own.
std::vector<Region> pieces_of(const Region& region) {
  std::vector<size_t> parent(region.size());
  std::iota(parent.begin(), parent.end(), 0);
  const auto root = [&parent](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (size_t a = 0; a < region.size(); ++a) {
    for (size_t b = a + 1; b < region.size(); ++b) {
      const Rect& p = region[a];
      const Rect& q = region[b];
      const bool side = (p.right == q.left || q.right == p.left) && p.top < q.bottom && q.top < p.bottom;
      const bool above = (p.bottom == q.top || q.bottom == p.top) && p.left < q.right && q.left < p.right;
      if (side || above) parent[root(a)] = root(b);
    }
  }
  std::vector<Region> out;
  std::vector<size_t> index_of(region.size(), SIZE_MAX);
  for (size_t i = 0; i < region.size(); ++i) {
    const size_t r = root(i);
    if (index_of[r] == SIZE_MAX) {
      index_of[r] = out.size();
      out.emplace_back();
    }
    out[index_of[r]].push_back(region[i]);
  }
  return out;
}

Rect bounds_of(const Region& region) {
  Rect out = region.front();
  for (const Rect& r : region) {
    out.left = std::min(out.left, r.left);
    out.top = std::min(out.top, r.top);
    out.right = std::max(out.right, r.right);
    out.bottom = std::max(out.bottom, r.bottom);
  }
  return out;
}

// Every rectangle of the region that no larger one of it holds. Any word that
// lies wholly in the region lies wholly in one of them. None when the region
// is too ragged for that to be worth it.
Region largest_rectangles(const Region& region) {
  constexpr size_t kMostLines = 48;
  constexpr size_t kMostRectangles = 24;
  std::vector<int64_t> xs, ys;
  for (const Rect& r : region) {
    xs.insert(xs.end(), {r.left, r.right});
    ys.insert(ys.end(), {r.top, r.bottom});
  }
  for (auto* lines : {&xs, &ys}) {
    std::sort(lines->begin(), lines->end());
    lines->erase(std::unique(lines->begin(), lines->end()), lines->end());
  }
  if (xs.size() > kMostLines || ys.size() > kMostLines) return {};
  const size_t columns = xs.size() - 1;
  const size_t rows = ys.size() - 1;
  std::vector<bool> covered(columns * rows);
  for (size_t row = 0; row < rows; ++row) {
    for (size_t column = 0; column < columns; ++column) {
      covered[row * columns + column] =
          region_holds(region, static_cast<float>(xs[column] + xs[column + 1]) / 2,
                       static_cast<float>(ys[row] + ys[row + 1]) / 2);
    }
  }
  const auto row_covers = [&](size_t row, size_t from, size_t to) {
    for (size_t c = from; c <= to; ++c) {
      if (!covered[row * columns + c]) return false;
    }
    return true;
  };
  Region out;
  for (size_t top = 0; top < rows; ++top) {
    std::vector<bool> all(columns, true);
    for (size_t bottom = top; bottom < rows; ++bottom) {
      bool any = false;
      for (size_t c = 0; c < columns; ++c) {
        all[c] = all[c] && covered[bottom * columns + c];
        any = any || all[c];
      }
      if (!any) break;
      for (size_t c = 0; c < columns;) {
        if (!all[c]) {
          ++c;
          continue;
        }
        size_t end = c;
        while (end + 1 < columns && all[end + 1]) ++end;
        const bool grows_up = top > 0 && row_covers(top - 1, c, end);
        const bool grows_down = bottom + 1 < rows && row_covers(bottom + 1, c, end);
        if (!grows_up && !grows_down) {
          if (out.size() == kMostRectangles) return {};
          out.push_back({xs[c], ys[top], xs[end + 1], ys[bottom + 1]});
        }
        c = end + 1;
      }
    }
  }
  return out;
}

// One picture handed to the engine: a rectangle of the screenshot, either
// wholly visible, or with what is not visible painted in the part's own
// background, and the part of the screen (window or desktop) it belongs to.
struct Piece {
  Rect rect;
  bool painted = false;
  size_t part = 0;
};

// The commonest grey level of the region's pixels, as the colour to paint the rest in.
std::array<uint8_t, 4> background_of(const image::RgbaImage& shot, const Region& region) {
  std::array<uint32_t, 256> counts{};
  for (const Rect& r : region) {
    for (int64_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + static_cast<size_t>(r.left)) * 4];
      for (int64_t x = r.left; x < r.right; ++x, p += 4) {
        ++counts[(299U * p[0] + 587U * p[1] + 114U * p[2] + 500U) / 1000U];
      }
    }
  }
  const auto level = static_cast<uint8_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  return {level, level, level, 255};
}

image::RgbaImage crop(const image::RgbaImage& shot, const Piece& piece, const Region& region) {
  const auto width = static_cast<uint32_t>(piece.rect.width());
  const auto height = static_cast<uint32_t>(piece.rect.height());
  image::RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  if (piece.painted) {
    const auto fill = background_of(shot, region);
    for (size_t i = 0; i < out.pixels.size(); i += 4) std::memcpy(&out.pixels[i], fill.data(), 4);
    for (const Rect& r : region) {
      for (int64_t y = r.top; y < r.bottom; ++y) {
        std::memcpy(&out.pixels[(static_cast<size_t>(y - piece.rect.top) * width + static_cast<size_t>(r.left - piece.rect.left)) * 4],
                    &shot.pixels[(static_cast<size_t>(y) * shot.width + static_cast<size_t>(r.left)) * 4],
                    static_cast<size_t>(r.width()) * 4);
      }
    }
    return out;
  }
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(&out.pixels[size_t{row} * width * 4],
                &shot.pixels[(static_cast<size_t>(piece.rect.top + row) * shot.width + static_cast<size_t>(piece.rect.left)) * 4],
                size_t{width} * 4);
  }
  return out;
}

// Whether the word, read in a rectangle cut out of a larger visible part, may
// have been cut too: it reaches an edge beyond which that part goes on.
bool maybe_cut(const OcrWord& word, const Rect& rect, const Region& region) {
  constexpr float kReach = 1.5F;
  const auto beyond = [&region](Rect strip) {
    return !strip.empty() && std::any_of(region.begin(), region.end(), [&](const Rect& r) { return r.overlaps(strip); });
  };
  const auto lo = [](float v) { return static_cast<int64_t>(std::floor(v)); };
  const auto hi = [](float v) { return static_cast<int64_t>(std::ceil(v)); };
  const int64_t top = lo(word.top), bottom = std::max(hi(word.bottom), top + 1);
  const int64_t left = lo(word.left), right = std::max(hi(word.right), left + 1);
  return (word.left <= static_cast<float>(rect.left) + kReach && beyond({rect.left - 1, top, rect.left, bottom})) ||
         (word.right >= static_cast<float>(rect.right) - kReach && beyond({rect.right, top, rect.right + 1, bottom})) ||
         (word.top <= static_cast<float>(rect.top) + kReach && beyond({left, rect.top - 1, right, rect.top})) ||
         (word.bottom >= static_cast<float>(rect.bottom) - kReach && beyond({left, rect.bottom, right, rect.bottom + 1}));
}

bool same_word(const OcrWord& a, const OcrWord& b) {
  if (a.text != b.text) return false;
  const float w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const float h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  if (w <= 0 || h <= 0) return false;
  const float smaller = std::min((a.right - a.left) * (a.bottom - a.top), (b.right - b.left) * (b.bottom - b.top));
  return w * h >= 0.5F * smaller;
}

// The pictures that cover a visible part: its bounding rectangle with the
// hidden pixels painted over (flat paint costs the engine little), unless the
// part is a thin frame of it (the uncovered strips of a window under a
// cascade), where the largest rectangles inside it hold far fewer pixels.
void plan_part(const Region& part, size_t index, std::vector<Piece>& pieces) {
  const Rect box = bounds_of(part);
  const Region inside = part.size() == 1 ? Region{} : largest_rectangles(part);
  const bool paint = inside.empty() || 2 * area_of(inside) > box.area();
  const auto add = [&](const Rect& rect, bool painted) {
    if (rect.width() >= kSmallestWindowSide && rect.height() >= kSmallestWindowSide) {
      pieces.push_back(Piece{rect, painted, index});
    }
  };
  if (paint) {
    add(box, part.size() > 1);
  } else {
    for (const Rect& rect : inside) add(rect, false);
  }
}

}  // namespace

Result<std::vector<OcrWord>> read_display_words(platform::OcrEngine& engine, const image::RgbaImage& shot,
                                                int32_t origin_x, int32_t origin_y,
                                                const std::vector<platform::TopLevelWindow>& windows,
                                                const std::set<int64_t>& own_pids, Look look) {
  const Rect screen{0, 0, shot.width, shot.height};
  // The windows' rectangles on the screenshot, bottom of the stack first.
  std::vector<std::pair<Rect, bool>> areas;
  for (const auto& window : windows) {
    Rect r{int64_t{window.rect.x} - origin_x, int64_t{window.rect.y} - origin_y, 0, 0};
    r.right = r.left + window.rect.width;
    r.bottom = r.top + window.rect.height;
    r = {std::max(r.left, screen.left), std::max(r.top, screen.top), std::min(r.right, screen.right),
         std::min(r.bottom, screen.bottom)};
    const bool own = window.pid != 0 && own_pids.count(window.pid) != 0;
    // A sliver is read with the rest of the screen; this program's window, however small, is never read.
    const int64_t least = own ? 1 : kSmallestWindowSide;
    if (r.width() < least || r.height() < least) continue;
    areas.emplace_back(r, own);
  }

  // What each window shows (nothing of what windows above it hide), then the
  // desktop where no window lies. This program's windows hide but are never read.
  std::vector<Region> parts;
  for (size_t i = 0; i < areas.size(); ++i) {
    if (areas[i].second) continue;
    Region visible{areas[i].first};
    for (size_t above = i + 1; above < areas.size() && !visible.empty(); ++above) subtract(visible, areas[above].first);
    for (auto& part : pieces_of(visible)) parts.push_back(std::move(part));
  }
  Region desktop{screen};
  for (const auto& area : areas) subtract(desktop, area.first);
  for (auto& part : pieces_of(desktop)) parts.push_back(std::move(part));

  std::vector<Piece> pieces;
  for (size_t i = 0; i < parts.size(); ++i) plan_part(parts[i], i, pieces);
  std::vector<image::RgbaImage> pictures;
  pictures.reserve(pieces.size());
  for (const Piece& piece : pieces) pictures.push_back(crop(shot, piece, parts[piece.part]));
  auto found = recognize_pictures(engine, pictures, look);
  if (!found.ok()) return found.error();

  std::vector<size_t> pieces_per_part(parts.size());
  for (const Piece& piece : pieces) ++pieces_per_part[piece.part];
  std::vector<OcrWord> words;
  size_t part_start = 0;  // where the current part's words begin in `words`
  for (size_t p = 0; p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    if (p > 0 && pieces[p - 1].part != piece.part) part_start = words.size();
    const bool overlapping = pieces_per_part[piece.part] > 1;
    const Region& part = parts[piece.part];
    for (auto& word : (*found)[p]) {
      const auto dx = static_cast<float>(piece.rect.left);
      const auto dy = static_cast<float>(piece.rect.top);
      word.left += dx;
      word.right += dx;
      word.top += dy;
      word.bottom += dy;
      // Painted pixels hold no text: a word centred there is mostly hidden.
      if (piece.painted && !region_holds(part, (word.left + word.right) / 2, (word.top + word.bottom) / 2)) continue;
      if (!piece.painted && maybe_cut(word, piece.rect, part)) continue;
      // Rectangles of one part overlap: a word seen whole in two is kept once.
      const auto first = words.begin() + static_cast<ptrdiff_t>(part_start);
      if (overlapping && std::any_of(first, words.end(), [&](const OcrWord& seen) { return same_word(seen, word); })) {
        continue;
      }
      words.push_back(std::move(word));
    }
  }
  return words;
}

}  // namespace orvane::vision
