/// The text-recognition seam: which languages are installed and the words of a
/// grey-scale picture. `tesseract/` holds the Tesseract backend (C++ API, images
/// handed over in memory only); `fake/` a scripted one.
///
/// Threading: both calls may run on several blocking threads at once; the
/// backend keeps one engine per concurrent caller. Errors are whole sentences
/// ("cannot list OCR languages: {}", "OCR recognition failed: {}").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvane::platform {

/// 8-bit grey pixels, rows from the top, no padding.
struct GrayImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

/// One word with its box in pixels of the recognised picture.
struct EngineWord {
  std::string text;
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  /// The installed languages in the system's order.
  virtual Result<std::vector<std::string>> languages() = 0;
  /// The words of `image` in reading order (lines in order, words within each line).
  virtual Result<std::vector<EngineWord>> recognize(const GrayImage& image, const std::string& language) = 0;
};

/// The host's engine.
OcrEngine& system_ocr_engine();

}  // namespace orvane::platform
