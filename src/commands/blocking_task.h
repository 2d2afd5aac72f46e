/// A file or shell command's step whose failure escapes as an exception, worded
/// the way the commands' messages word it.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "core/caught.h"
#include "core/result.h"

namespace orvane::commands {

/// The file-system error text when a step died.
inline constexpr const char* kTaskFailed = "background task failed";

/// Runs `work` (which answers a Result) here; a step that died answers `if_died` instead.
template <class F>
auto unless_died(F&& work, const std::string& if_died) -> std::invoke_result_t<F> {
  auto done = caught(std::forward<F>(work));
  if (!done.ok()) return make_error(if_died);
  return std::move(done).value();
}

}  // namespace orvane::commands
