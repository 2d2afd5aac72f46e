/// Runs a command's disk work on the blocking pool, and words a task that died
/// the way the commands' messages do.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "runtime/runtime.h"

namespace orvane::commands {

/// The file-system error text when a blocking-pool task died.
inline constexpr const char* kTaskFailed = "background task failed";

/// Runs `work` (which answers a Result) on the blocking pool; a task that died
/// answers `if_died` instead.
template <class F>
auto on_blocking_pool(F&& work, const std::string& if_died) -> std::invoke_result_t<F> {
  auto done = runtime::run_blocking(std::forward<F>(work));
  if (!done.ok()) return make_error(if_died);
  return std::move(done).value();
}

}  // namespace orvane::commands
