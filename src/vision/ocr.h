/// On-device text recognition: the installed languages (English first) and the
/// words of an RGBA picture with boxes in its pixels.
///
/// Small UI text reads poorly at screen size, so the picture goes to the engine
/// as grey levels, enlarged while it is small (bounded by a pixel budget), and
/// the boxes come back scaled to the picture the caller gave. At most
/// `kMaxConcurrentRecognitions` recognitions run at once; further callers wait.
///
/// Threading: blocking; call on the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/ocr_engine.h"
#include "router/router.h"

namespace orvane::vision {

/// One recognised word; the box in pixels of the recognised picture.
struct OcrWord {
  std::string text;
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

/// {text, left, top, right, bottom}.
json ocr_word_json(const OcrWord& word);

/// Recognitions allowed at once (each holds an engine of tens of megabytes).
extern const unsigned kMaxConcurrentRecognitions;

/// The pixel count the enlarged picture may reach, and the largest factor.
inline constexpr uint64_t kUpscalePixelBudget = 4000000;
inline constexpr double kMaxUpscale = 2.0;

/// The factor a picture of this size is enlarged by (1 when it is large).
double upscale_factor(uint32_t width, uint32_t height);

/// The installed languages, those whose tag begins with "en" first, otherwise in the system's order.
Result<std::vector<std::string>> list_ocr_languages(platform::OcrEngine& engine);

/// Whether at least one language is installed (a failure counts as none).
bool has_ocr_language(platform::OcrEngine& engine);

/// The words of `rgba` (`width` x `height`, 4 bytes per pixel) in reading
/// order, blank words left out, boxes in the picture's pixels.
Result<std::vector<OcrWord>> recognize_text(platform::OcrEngine& engine, std::string_view rgba, uint32_t width,
                                            uint32_t height);

}  // namespace orvane::vision
