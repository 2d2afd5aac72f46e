/// The vision status and what is left of the on-device vision model: the
/// perception tiers this machine offers, its memory and processors, the model
/// slot its memory would choose and what of it lies in the `models` folder,
/// the folder's deletion, and the two commands of the retired model, which
/// check their inputs and then answer the retired-model sentence.
///
/// The models folder is measured and deleted, never created. A `models` entry
/// that is a link is never followed: status counts nothing behind it, and a
/// purge removes the link alone.
///
/// Threading: `vision_status` and `vision_models_purge` run on the window
/// thread; `vision_ask_vlm` does its checks on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/ocr_engine.h"
#include "router/router.h"

namespace orvane::vision {

/// One model slot of the retired on-device model.
struct VisionModelSpec {
  std::string_view id;
  uint64_t min_ram_mb;  // chosen from this much memory up (below the next slot's threshold)
  std::string_view model_file;
  uint64_t model_min, model_max;
  std::string_view projector_file;
  uint64_t projector_min, projector_max;
  uint64_t expected_bytes;
};

/// The runtime archive counted with a complete slot.
inline constexpr std::string_view kModelRuntimeArchive = "llama-b10809-bin-win-cpu-x64.zip";

/// The slot `total_ram_mb` chooses, or nullptr below 6,000 MiB.
const VisionModelSpec* choose_model_spec(uint64_t total_ram_mb);

/// What status and purge read the machine through.
struct VlmSystem {
  std::function<uint64_t()> total_ram_mb;   // 0 when unknown
  std::function<uint32_t()> cpu_threads;    // 0 when unknown
  platform::OcrEngine* ocr = nullptr;
  std::function<Result<std::filesystem::path>()> models_dir;
};

/// The host's own: /proc/meminfo, the online processors, Tesseract, the app-data folder.
VlmSystem host_vlm_system();

/// Installed physical memory in MiB from /proc/meminfo; 0 on failure.
uint64_t read_system_memory();

/// The folder `models` in the app-data folder (not created).
Result<std::filesystem::path> models_dir();

/// The status record; never fails.
json vision_status_with(const VlmSystem& system);

/// The bytes the models folder held, after deleting it.
Reply vision_models_purge_with(const VlmSystem& system);

/// The checks of a vision question, ending in the retired-model sentence.
Reply ask_vlm_checks(const std::string& prompt, const std::string& image_base64);

/// Command `vision_status`.
Reply vision_status();
/// Command `vision_models_purge`.
Reply vision_models_purge();
/// Command `download_vlm_model`.
Reply download_vlm_model();
/// Command `vision_ask_vlm`.
Reply vision_ask_vlm(std::string prompt, std::string image_base64);

}  // namespace orvane::vision
