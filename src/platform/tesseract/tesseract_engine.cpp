// Text recognition through Tesseract's C++ API. Pictures are handed over in
// memory with SetImage only (never a path). Loading a language model costs far
// more than a small recognition, so engines are kept for the life of the
// process, one per concurrent caller, and reused.
//
// Tesseract parallelises inside one recognition with OpenMP; with several
// recognitions at once that only oversubscribes the processors, so OpenMP runs
// single-threaded here. OMP_THREAD_LIMIT cannot do it: libgomp reads the
// environment when it is loaded, before main; allowing no active parallel
// level on the calling thread is the run-time equivalent.
#include "platform/tesseract/tesseract_engine.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <system_error>

namespace orvane::platform::tesseract {
namespace {
namespace fs = std::filesystem;
using ::tesseract::PageIteratorLevel;
using ::tesseract::TessBaseAPI;

// Screen pictures carry no resolution; this is a desktop screen's.
constexpr int kSourceDpi = 96;

struct EngineKey {
  std::string folder;
  std::string language;
  bool operator==(const EngineKey&) const = default;
};

// Idle engines, each loaded with one language from one folder.
class EnginePool {
 public:
  std::unique_ptr<TessBaseAPI> take(const EngineKey& key) {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->first == key) {
        auto engine = std::move(it->second);
        idle_.erase(it);
        return engine;
      }
    }
    return nullptr;
  }
  void give_back(EngineKey key, std::unique_ptr<TessBaseAPI> engine) {
    std::lock_guard lock(mutex_);
    idle_.emplace_back(std::move(key), std::move(engine));
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<EngineKey, std::unique_ptr<TessBaseAPI>>> idle_;
};

// OpenMP keeps this setting per thread, and recognitions run on whichever
// blocking thread is free.
void single_threaded_openmp() {
  thread_local bool done = false;
  if (!done) omp_set_max_active_levels(0);
  done = true;
}

class TesseractEngine final : public OcrEngine {
 public:
  Result<std::vector<std::string>> languages() override {
    const fs::path folder = language_folder();
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::path& path = it->path();
      if (path.extension() != ".traineddata") continue;
      std::string name = path.stem().string();
      if (name != "osd") names.push_back(std::move(name));  // script detection, not a language
    }
    if (error) return make_error("cannot list OCR languages: '" + folder.string() + "': " + error.message());
    std::sort(names.begin(), names.end());  // the folder's order is arbitrary; names are not
    return names;
  }

  Result<std::vector<EngineWord>> recognize(const GrayImage& image, const std::string& language) override {
    single_threaded_openmp();
    EngineKey key{language_folder().string(), language};
    auto engine = pool_.take(key);
    if (!engine) {
      engine = std::make_unique<TessBaseAPI>();
      // Tesseract's own diagnostics would go to our standard error.
      engine->SetVariable("debug_file", "/dev/null");
      if (engine->Init(key.folder.c_str(), language.c_str(), ::tesseract::OEM_DEFAULT) != 0) {
        return make_error("cannot load OCR language: '" + language + "' from '" + key.folder + "'");
      }
      engine->SetVariable("debug_file", "/dev/null");
    }
    engine->SetPageSegMode(::tesseract::PSM_AUTO);
    engine->SetImage(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 1,
                     static_cast<int>(image.width));
    engine->SetSourceResolution(kSourceDpi);
    auto words = read_words(*engine);
    engine->Clear();
    pool_.give_back(std::move(key), std::move(engine));
    return words;
  }

 private:
  static Result<std::vector<EngineWord>> read_words(TessBaseAPI& engine) {
    if (engine.Recognize(nullptr) != 0) return make_error("OCR recognition failed: the engine gave up on the image");
    std::vector<EngineWord> words;
    std::unique_ptr<::tesseract::ResultIterator> it(engine.GetIterator());
    if (!it) return words;  // nothing found on the page
    const auto level = PageIteratorLevel::RIL_WORD;
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(level));
      EngineWord word;
      if (text) word.text = text.get();
      if (!it->BoundingBox(level, &word.left, &word.top, &word.right, &word.bottom)) continue;
      words.push_back(std::move(word));
    } while (it->Next(level));
    return words;
  }

  EnginePool pool_;
};

}  // namespace

fs::path language_folder() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return ORVANE_TESSDATA_DIR;
}

std::unique_ptr<OcrEngine> make_tesseract_engine() { return std::make_unique<TesseractEngine>(); }

}  // namespace orvane::platform::tesseract

namespace orvane::platform {

OcrEngine& system_ocr_engine() {
  static auto engine = tesseract::make_tesseract_engine();
  return *engine;
}

}  // namespace orvane::platform
