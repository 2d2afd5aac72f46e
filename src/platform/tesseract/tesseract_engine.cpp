// Text recognition through Tesseract's C API, opened on the first recognition
// (tesseract_api.h) so a start that reads no text never loads it. Pictures are
// handed over in memory with SetImage only (never a path). Loading a language
// model costs far more than a small recognition, so engines are kept for the
// life of the process, one per concurrent caller, and reused.
//
// Tesseract parallelises inside one recognition with OpenMP; with several
// recognitions at once that only oversubscribes the processors, so OpenMP runs
// single-threaded here. OMP_THREAD_LIMIT cannot do it: libgomp reads the
// environment when it is loaded, and changing the environment of a running,
// threaded process is not safe; allowing no active parallel level on the
// calling thread is the run-time equivalent.
#include "platform/tesseract/tesseract_engine.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <system_error>

#include "platform/tesseract/tesseract_api.h"

namespace orvane::platform::tesseract {
namespace {
namespace fs = std::filesystem;

// Screen pictures carry no resolution; this is a desktop screen's.
constexpr int kSourceDpi = 96;

struct EngineKey {
  std::string folder;
  std::string language;
  bool operator==(const EngineKey&) const = default;
};

// One Tesseract instance; deleted through the table it came from.
class Engine {
 public:
  explicit Engine(const TesseractApi& api) : api_(api), handle_(api.create()) {}
  ~Engine() { api_.destroy(handle_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  TessBaseAPI* get() const { return handle_; }

 private:
  const TesseractApi& api_;
  TessBaseAPI* handle_;
};

// Idle engines, each loaded with one language from one folder.
class EnginePool {
 public:
  std::unique_ptr<Engine> take(const EngineKey& key) {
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
  void give_back(EngineKey key, std::unique_ptr<Engine> engine) {
    std::lock_guard lock(mutex_);
    idle_.emplace_back(std::move(key), std::move(engine));
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<EngineKey, std::unique_ptr<Engine>>> idle_;
};

// OpenMP keeps this setting per thread, and recognitions run on whichever
// blocking thread is free.
void single_threaded_openmp(const TesseractApi& api) {
  thread_local bool done = false;
  if (!done && api.omp_set_max_active_levels != nullptr) api.omp_set_max_active_levels(0);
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
    const auto& api = system_tesseract_api();
    if (!api.ok()) return api.error();
    single_threaded_openmp(*api);
    EngineKey key{language_folder().string(), language};
    auto engine = pool_.take(key);
    if (!engine) {
      engine = std::make_unique<Engine>(*api);
      // Tesseract's own diagnostics would go to our standard error.
      api->set_variable(engine->get(), "debug_file", "/dev/null");
      if (api->init(engine->get(), key.folder.c_str(), language.c_str()) != 0) {
        return make_error("cannot load OCR language: '" + language + "' from '" + key.folder + "'");
      }
      api->set_variable(engine->get(), "debug_file", "/dev/null");
    }
    // A screen is labels, buttons and short lines scattered over panes, not a
    // page of columns: the page-layout analysis merges neighbouring labels
    // into one "word" and drops text beside large flat areas, which sparse
    // text finding does not.
    api->set_page_seg_mode(engine->get(), ::tesseract::PSM_SPARSE_TEXT);
    api->set_image(engine->get(), image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 1,
                   static_cast<int>(image.width));
    api->set_source_resolution(engine->get(), kSourceDpi);
    auto words = read_words(*api, engine->get());
    api->clear(engine->get());
    pool_.give_back(std::move(key), std::move(engine));
    return words;
  }

 private:
  static Result<std::vector<EngineWord>> read_words(const TesseractApi& api, TessBaseAPI* engine) {
    if (api.recognize(engine, nullptr) != 0) return make_error("OCR recognition failed: the engine gave up on the image");
    std::vector<EngineWord> words;
    std::unique_ptr<TessResultIterator, decltype(api.iterator_delete)> it(api.get_iterator(engine), api.iterator_delete);
    if (!it) return words;  // nothing found on the page
    const auto level = ::tesseract::RIL_WORD;
    do {
      char* text = api.iterator_text(it.get(), level);
      EngineWord word;
      if (text != nullptr) word.text = text;
      api.delete_text(text);
      if (!api.bounding_box(api.iterator_as_page(it.get()), level, &word.left, &word.top, &word.right, &word.bottom)) continue;
      words.push_back(std::move(word));
    } while (api.iterator_next(it.get(), level));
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
