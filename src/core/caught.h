/// A blocking command's work run where the command runs, with a failure that
/// escapes as an exception kept as a value, for the command to word as it
/// always has ("OCR task failed: {}"), instead of the router's generic sentence.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace orvane {

/// Runs `work` here. An exception it throws becomes the error: its text, or
/// "unknown failure" for one that carries none.
template <class F>
auto caught(F&& work) -> Result<std::invoke_result_t<F>> {
  try {
    return std::forward<F>(work)();
  } catch (const std::exception& e) {
    return make_error(e.what());
  } catch (...) {
    return make_error("unknown failure");
  }
}

}  // namespace orvane
