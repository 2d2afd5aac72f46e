/// A file's identity from its metadata, as every POSIX file seam names files.
#pragma once

#include <sys/stat.h>

#include "platform/file_system.h"

namespace orvane::platform {

inline FileId file_id_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          S_ISDIR(st.st_mode) ? 1 : static_cast<uint64_t>(st.st_nlink)};
}

}  // namespace orvane::platform
