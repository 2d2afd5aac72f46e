/// A `HostSeams` for a test from the facilities it names, each put in its
/// place by type (a file system as `files`, a launcher as `launcher`, ...).
/// The rest stay null, so a handler that reaches for a facility the test did
/// not give fails at once instead of touching the real machine.
#pragma once

#include "platform/host_seams.h"

namespace orvane::platform::fake {

inline void put(HostSeams& seams, FileSystem& files) { seams.files = &files; }
inline void put(HostSeams& seams, ProcessLauncher& launcher) { seams.launcher = &launcher; }
inline void put(HostSeams& seams, Sandbox& sandbox) { seams.sandbox = &sandbox; }
inline void put(HostSeams& seams, ArchiveFiles& archive_files) { seams.archive_files = &archive_files; }
inline void put(HostSeams& seams, UrlOpener& opener) { seams.url_opener = &opener; }
inline void put(HostSeams& seams, DisplaySource& displays) { seams.displays = &displays; }
inline void put(HostSeams& seams, InputSystem& input) { seams.input = &input; }
inline void put(HostSeams& seams, AccessibilitySource& accessibility) { seams.accessibility = &accessibility; }
inline void put(HostSeams& seams, OcrEngine& ocr) { seams.ocr = &ocr; }

template <class... Parts>
HostSeams seams_of(Parts&... parts) {
  HostSeams seams;
  (put(seams, parts), ...);
  return seams;
}

}  // namespace orvane::platform::fake
