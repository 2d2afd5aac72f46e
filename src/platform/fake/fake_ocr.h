/// A scripted OCR engine for tests: fixed languages and words, failures on
/// demand, and a record of the pictures it was given.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ocr_engine.h"

namespace orvane::platform::fake {

class FakeOcr final : public OcrEngine {
 public:
  std::vector<std::string> installed{"eng"};
  std::optional<std::string> languages_error, recognize_error;
  /// The words to answer, in the engine's pixels.
  std::vector<EngineWord> words;
  /// When set, answers instead of `words`, by the picture it is given.
  std::function<std::vector<EngineWord>(const GrayImage&)> respond;
  /// Runs inside each recognition (to hold it open, or to watch concurrency).
  std::function<void()> during = [] {};

  struct Call {
    uint32_t width, height;
    std::string language;
    std::vector<uint8_t> pixels;
  };
  std::vector<Call> calls;

  Result<std::vector<std::string>> languages() override {
    if (languages_error) return make_error(*languages_error);
    return installed;
  }
  Result<std::vector<EngineWord>> recognize(const GrayImage& image, const std::string& language) override {
    during();
    std::lock_guard lock(mutex_);
    calls.push_back(Call{image.width, image.height, language, image.pixels});
    if (recognize_error) return make_error(*recognize_error);
    return respond ? respond(image) : words;
  }

 private:
  std::mutex mutex_;
};

}  // namespace orvane::platform::fake
