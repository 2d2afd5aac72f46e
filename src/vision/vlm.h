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
/// Threading: every command runs on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/host_seams.h"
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

/// Installed physical memory in MiB from /proc/meminfo; 0 on failure.
uint64_t read_system_memory();

/// The folder `models` in the app-data folder (not created).
Result<std::filesystem::path> models_dir();

/// The checks of a vision question, ending in the retired-model sentence.
Reply ask_vlm_checks(const std::string& prompt, const std::string& image_base64);

/// Command `vision_status`: the status record from the seams' machine facts,
/// recognition engine and the models folder; never fails.
Reply vision_status(const platform::HostSeams& seams);
/// Command `vision_models_purge`: the bytes the models folder held, after deleting it.
Reply vision_models_purge(const platform::HostSeams& seams);
/// Command `download_vlm_model`.
Reply download_vlm_model();
/// Command `vision_ask_vlm`.
Reply vision_ask_vlm(std::string prompt, std::string image_base64);

}  // namespace orvane::vision
