/// Mouse-button and key names as the page sends them.
#pragma once

#include <string_view>

#include "core/result.h"
#include "platform/input_backend.h"

namespace orvane::desktop_control {

/// "left"/"primary", "right"/"secondary"/"context", "middle"/"wheel", after
/// trimming and lower-casing; anything else is the InvalidInput sentence.
Result<platform::MouseButton> parse_mouse_button(std::string_view name);

/// A named key (ctrl, enter, f5, ...) or the key of one character, after
/// trimming and lower-casing; anything else is the InvalidInput sentence
/// quoting the name as sent.
Result<platform::Key> parse_key_name(std::string_view name);

}  // namespace orvane::desktop_control
