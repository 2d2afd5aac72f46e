// The desktop commands' four sentences, each with its error code.
#include "desktop_control/desktop_error.h"

namespace orvane::desktop_control {

Error backend_error(std::string_view cause) {
  return make_error("Desktop control backend unavailable: " + std::string(cause) +
                    ". On macOS grant Accessibility permission; on Linux an X11 or supported Wayland session is "
                    "required.",
                    ErrorCode::BackendUnavailable);
}

Error no_display_error() { return make_error("No display was detected.", ErrorCode::NoDisplay); }

Error invalid_input_error(std::string_view detail) { return make_error("Invalid input: " + std::string(detail), ErrorCode::InvalidInput); }

Error encode_error(std::string_view cause) { return make_error("Failed to encode image: " + std::string(cause), ErrorCode::EncodeFailed); }

}  // namespace orvane::desktop_control
