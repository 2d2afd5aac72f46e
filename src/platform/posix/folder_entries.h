/// Reading the entries of an opened folder, shared by the file seam and the
/// archive walk.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "core/os_error.h"
#include "platform/posix/unique_fd.h"

namespace orvane::platform {

struct EntriesRead {
  int open_errno = 0;        // the folder could not be read as a stream
  std::optional<std::string> entry_error;  // a read error that ended the listing early
};

/// Calls `each(dirfd, name)` for every entry but "." and "..". Takes `folder`.
template <typename Each>
EntriesRead for_each_entry(UniqueFd folder, Each&& each) {
  EntriesRead read;
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) {
    read.open_errno = errno;
    return read;
  }
  folder.release();  // the DIR owns it now
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) read.entry_error = os_error_message(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    each(::dirfd(dir), name);
  }
  ::closedir(dir);
  return read;
}

}  // namespace orvane::platform
