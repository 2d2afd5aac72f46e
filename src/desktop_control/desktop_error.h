/// `DesktopError`: the four fixed sentences of every desktop command. Each
/// helper returns the rendered sentence, so routines and commands hand errors
/// on unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane::desktop_control {

/// The input or capture backend failed; `cause` is its own text.
Error backend_error(std::string_view cause);
/// No display counts.
Error no_display_error();
/// An argument was refused; `detail` says which and why.
Error invalid_input_error(std::string_view detail);
/// The image encoder failed.
Error encode_error(std::string_view cause);

}  // namespace orvane::desktop_control
