/// The X11 display source, with the capture method selectable so that tests
/// cover the XGetImage fallback as well as MIT-SHM.
#pragma once

#include <memory>

#include "platform/display_source.h"

namespace orvane::platform::x11 {

enum class CaptureMethod {
  SharedMemoryOrCopy,  // MIT-SHM when the server shares memory with us, else XGetImage
  CopyOnly,            // XGetImage always
};

std::unique_ptr<DisplaySource> make_x11_display_source(CaptureMethod method);

}  // namespace orvane::platform::x11
