// vision_status, the models purge and the retired on-device model: what this
// machine offers, from the machine-facts seam.
#include "vision/vlm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "core/app_data.h"
#include "core/caught.h"
#include "core/unicode.h"
#include "core/utf8_text.h"
#include "platform/directory_size.h"
#include "platform/file_system.h"
#include "vision/ask.h"
#include "vision/grounding.h"
#include "vision/ocr.h"

namespace orvane::vision {
namespace fs = std::filesystem;
namespace {

constexpr std::array<VisionModelSpec, 2> kSpecs{{
    {"smolvlm-gui-2b", 12000, "smolagents_SmolVLM2-2.2B-Instruct-Agentic-GUI-Q4_K_M.gguf", 1000000000, 1300000000,
     "mmproj-smolagents_SmolVLM2-2.2B-Instruct-Agentic-GUI-f16.gguf", 700000000, 950000000, 1975000000},
    {"qwen-vl-3b", 6000, "Qwen2.5-VL-3B-Instruct-Q4_K_M.gguf", 1600000000, 2200000000,
     "mmproj-Qwen2.5-VL-3B-Instruct-f16.gguf", 1100000000, 1500000000, 3200000000},
}};

constexpr size_t kMaxPromptChars = 2000;

// The slot of a model server that this build never starts; the purge still
// empties it first, so a later build's server cannot hold files being deleted.
std::mutex model_server_slot;

// A path's own size and kind, never following a link at its last step.
struct Entry {
  bool exists = false;
  bool is_link = false;
  bool is_dir = false;
  uint64_t size = 0;
};

Entry entry_at(const fs::path& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
  return Entry{true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size)};
}

// A model file's size: 0 unless it is a regular file (a link is not followed).
uint64_t model_file_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Whether a link at the models name points at a folder, as a plain path check would have seen it.
bool links_to_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

json tier(std::string_view id, bool available, std::string_view detail) {
  json out = json::object();
  out["id"] = id;
  out["available"] = available;
  out["detail"] = detail;
  return out;
}

}  // namespace

const VisionModelSpec* choose_model_spec(uint64_t total_ram_mb) {
  for (const auto& spec : kSpecs) {
    if (total_ram_mb >= spec.min_ram_mb) return &spec;
  }
  return nullptr;
}

Result<fs::path> models_dir() {
  auto base = app_data_path();
  if (!base) return make_error(kNoLocalDataDir);
  return *base / "models";
}

Reply vision_status(const platform::HostSeams& seams) {
  const uint64_t ram_mb = seams.machine.total_ram_mb();
  const uint32_t threads = std::max<uint32_t>(1, seams.machine.cpu_threads());
  const VisionModelSpec* spec = choose_model_spec(ram_mb);

  bool downloaded = false;
  uint64_t bytes = 0;
  if (spec != nullptr) {
    auto folder_result = models_dir();
    const fs::path folder = folder_result.ok() ? *folder_result : fs::path();
    // A models entry that is a link is not looked into: its files count as absent.
    const bool readable = !entry_at(folder).is_link;
    const auto size_of = [&](std::string_view name) { return readable ? model_file_size(folder / name) : 0; };
    const uint64_t model = size_of(spec->model_file);
    const uint64_t projector = size_of(spec->projector_file);
    bytes = model + projector;
    downloaded = model >= spec->model_min && model <= spec->model_max && projector >= spec->projector_min &&
                 projector <= spec->projector_max;
    if (downloaded) bytes += size_of(kModelRuntimeArchive);
  }

  const bool ocr = seams.ocr != nullptr && has_ocr_language(*seams.ocr);
  json tiers = json::array();
  tiers.push_back(tier("uia", true, "Accessibility tree (AT-SPI) — exact control boxes"));
  tiers.push_back(tier("ocr", ocr,
                       ocr ? "Tesseract text recognition (installed language packs)"
                           : "No OCR language packs installed — install a Tesseract language pack such as "
                             "tesseract-ocr-eng"));
  tiers.push_back(tier("vlm", false, kRetiredModelSentence));

  json out = json::object();
  out["tiers"] = std::move(tiers);
  out["total_ram_mb"] = ram_mb;
  out["cpu_threads"] = threads;
  // Nothing more is known about the machine's graphics; an empty note shows nothing.
  out["machine_note"] = "";
  out["models_spec_id"] = spec != nullptr ? spec->id : std::string_view("none");
  out["models_downloaded"] = downloaded;
  out["models_bytes"] = bytes;
  out["models_expected_bytes"] = spec != nullptr ? spec->expected_bytes : 0;
  return out;
}

Reply vision_models_purge(const platform::HostSeams& seams) {
  {
    std::lock_guard<std::mutex> slot(model_server_slot);
  }
  auto folder = models_dir();
  if (!folder.ok()) return folder.error();
  const Entry entry = entry_at(*folder);
  std::error_code ec;
  if (entry.is_link) {
    // Only the link goes: what it points at is not the app's to measure or delete.
    if (!links_to_folder(*folder)) return json(0);
    if (!fs::remove(*folder, ec)) return make_error("cannot delete models dir: " + ec.message());
    return json(entry.size);
  }
  if (!entry.is_dir) return json(0);
  const uint64_t size = platform::directory_size_bytes(*seams.files, *folder);
  fs::remove_all(*folder, ec);
  if (ec) return make_error("cannot delete models dir: " + ec.message());
  return json(size);
}

Reply ask_vlm_checks(const std::string& prompt, const std::string& image_base64) {
  const std::string_view trimmed = trim_unicode(prompt);
  if (trimmed.empty()) return make_error("a vision question needs a prompt");
  if (utf8_char_count(trimmed) > kMaxPromptChars) return make_error("vision prompt exceeds 2000 chars");
  auto bytes = decode_vision_base64(image_base64);
  if (!bytes.ok()) return bytes.error();
  auto image = decode_vision_image(*bytes);
  if (!image.ok()) return image.error();
  const std::string_view pixels(reinterpret_cast<const char*>(image->pixels.data()), image->pixels.size());
  auto prepared = prepare_model_image(pixels, image->width, image->height);
  if (!prepared.ok()) return prepared.error();
  return local_model_endpoint();
}

Reply download_vlm_model() { return local_model_endpoint(); }

Reply vision_ask_vlm(std::string prompt, std::string image_base64) {
  auto reply = caught([&prompt, &image_base64] { return ask_vlm_checks(prompt, image_base64); });
  if (!reply.ok()) return make_error("Vision task failed: " + reply.error().message);
  return std::move(reply).value();
}

}  // namespace orvane::vision
