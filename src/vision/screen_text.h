/// The words of one captured display, read part by part. Only what is seen is
/// read: each shown top-level window's visible part (what windows stacked above
/// it hide is cut away; a window wholly hidden is not read), then the desktop
/// where no window lies. Each part goes to the engine on its own, so one dark
/// desktop or dark window does not set the threshold for the others, and the
/// parts are recognised side by side (`recognize_pictures`). A part that is not
/// a rectangle is handed over either as its bounding rectangle with the hidden
/// pixels painted in its own background, or as the largest rectangles that fit
/// in it, whichever is smaller; a word that such a rectangle may have cut is
/// left to the one that holds it whole. Boxes come back in the screenshot's
/// pixels. This program's own windows hide what lies under them and are never read.
///
/// Threading: blocking; call on the blocking pool.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "image/rgba_image.h"
#include "platform/display_source.h"
#include "platform/ocr_engine.h"
#include "vision/ocr.h"

namespace orvane::vision {

/// Areas smaller than this on either side are not read on their own.
inline constexpr uint32_t kSmallestWindowSide = 8;

/// The words of `shot` (the display whose top-left corner is at `origin_x`,
/// `origin_y` on the desktop), boxes in the screenshot's pixels. `windows` are
/// in desktop pixels, bottom of the stack first; those of `own_pids` are left out.
/// A closer look gives only the words of parts a first look read at their own
/// size though their text is smallish (see `Look`).
Result<std::vector<OcrWord>> read_display_words(platform::OcrEngine& engine, const image::RgbaImage& shot,
                                                int32_t origin_x, int32_t origin_y,
                                                const std::vector<platform::TopLevelWindow>& windows,
                                                const std::set<int64_t>& own_pids, Look look = Look::kFirst);

}  // namespace orvane::vision
