/// On-device text recognition: the installed languages (English first) and the
/// words of an RGBA picture with boxes in its pixels.
///
/// The engine is handed grey levels with every dark area turned light, so all
/// text is dark on light: its binarisation takes one threshold for the whole
/// picture, and a light window framed by a dark desktop (or light text in a
/// dark bar) would otherwise read as one dark blot. The picture is enlarged
/// only where its text is small (the marks of letters a few pixels tall), within
/// a pixel budget, and the boxes come back scaled to the picture the caller
/// gave. At most `kMaxConcurrentRecognitions` recognitions run at once, process
/// wide; further callers wait.
///
/// Threading: blocking; call on the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "image/rgba_image.h"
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

/// The pixel count an enlarged picture may reach, and the factor used.
inline constexpr uint64_t kUpscalePixelBudget = 4000000;
inline constexpr double kMaxUpscale = 2.0;
/// Marks of letters this tall or less (in pixels) are small text.
inline constexpr uint32_t kSmallGlyphHeight = 5;
/// A closer look enlarges text up to this tall as well: classic toolkits' text
/// (an xmessage button) is read garbled at its own size, but enlarging every
/// such picture would cost each reading of a busy screen several times its pixels.
inline constexpr uint32_t kCloserGlyphHeight = 10;

/// How closely a picture is read. `kFirst`: small text enlarged. `kCloser`:
/// only pictures whose text is taller than small text, up to
/// `kCloserGlyphHeight`, enlarged; the others give no words, as a first look
/// read them as well as can be.
enum class Look { kFirst, kCloser };

/// The picture as the engine is handed it, and the factor it was enlarged by.
struct EnginePicture {
  platform::GrayImage gray;
  double factor = 1.0;
};

/// Grey levels of `rgba` with dark areas turned light, enlarged when its text is
/// small. A closer look at a picture it has nothing to add to gives an empty picture.
EnginePicture prepare_picture(std::string_view rgba, uint32_t width, uint32_t height, Look look = Look::kFirst);

/// The installed languages, those whose tag begins with "en" first, otherwise in the system's order.
Result<std::vector<std::string>> list_ocr_languages(platform::OcrEngine& engine);

/// Whether at least one language is installed (a failure counts as none).
bool has_ocr_language(platform::OcrEngine& engine);

/// The words of `rgba` (`width` x `height`, 4 bytes per pixel) in reading
/// order, blank words left out, boxes in the picture's pixels.
Result<std::vector<OcrWord>> recognize_text(platform::OcrEngine& engine, std::string_view rgba, uint32_t width,
                                            uint32_t height);

/// The words of each picture, as `recognize_text` gives them, in the pictures'
/// order. Up to `kMaxConcurrentRecognitions` are recognised at once on the
/// blocking pool, the calling thread among them; the first failure fails all.
Result<std::vector<std::vector<OcrWord>>> recognize_pictures(platform::OcrEngine& engine,
                                                             const std::vector<image::RgbaImage>& pictures,
                                                             Look look = Look::kFirst);

}  // namespace orvane::vision
