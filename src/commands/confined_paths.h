/// Where a checked path is confined for the disk work that follows: the trusted
/// folder it lies in (the workspace root or a user area) and the names below it.
/// The file seam creates and writes below that anchor without following links,
/// and the blocking-pool helper words a dead task the way the commands' messages do.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "core/result.h"
#include "platform/file_system.h"
#include "runtime/runtime.h"

namespace orvane::commands {

/// The file-system error text when a blocking-pool task died.
inline constexpr const char* kTaskFailed = "background task failed";

/// A checked path split at its anchor.
struct ConfinedPath {
  std::filesystem::path full;      // the path the checks answered
  std::filesystem::path anchor;    // trusted folder the path lies under
  std::filesystem::path relative;  // plain names from the anchor to `full`
};

/// The names of `path` below `anchor` (which it lies under, component by component).
std::filesystem::path relative_below(const std::filesystem::path& path, const std::filesystem::path& anchor);

/// `path` (already passed by the workspace rule) confined to the workspace root.
Result<ConfinedPath> confine_to_workspace(const std::filesystem::path& path);

/// `path` (already passed by a user-area rule) confined to the first user area
/// holding it; an area folder that is missing is made below the profile folder.
Result<ConfinedPath> confine_to_user_area(platform::FileSystem& files, const std::filesystem::path& path);

/// Runs `work` (which answers a Result) on the blocking pool; a task that died
/// answers `if_died` instead.
template <class F>
auto on_blocking_pool(F&& work, const std::string& if_died) -> std::invoke_result_t<F> {
  auto done = runtime::run_blocking(std::forward<F>(work));
  if (!done.ok()) return make_error(if_died);
  return std::move(done).value();
}

}  // namespace orvane::commands
