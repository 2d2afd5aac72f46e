/// The words of one captured display, read window by window. Tesseract reads
/// nothing from a light window framed by a dark desktop (nor from a dark
/// window on a light one): it judges the page's polarity from the whole
/// picture. So each shown top-level window is recognised on its own, then what
/// is left of the screen with the windows filled in its own mean colour; every
/// word is kept only where it is seen (not under a window stacked above), and
/// its box is mapped back to the screenshot's pixels. This program's own
/// windows are neither read nor let through from the rest.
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
Result<std::vector<OcrWord>> read_display_words(platform::OcrEngine& engine, const image::RgbaImage& shot,
                                                int32_t origin_x, int32_t origin_y,
                                                const std::vector<platform::TopLevelWindow>& windows,
                                                const std::set<int64_t>& own_pids);

}  // namespace orvane::vision
