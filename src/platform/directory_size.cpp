// The byte total of a folder through the file seam, links not followed,
// saturating instead of wrapping.
#include "platform/directory_size.h"

#include <limits>
#include <vector>

namespace orvane::platform {

uint64_t directory_size_bytes(FileSystem& files, const std::filesystem::path& folder) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t total = 0;
  auto root = files.open_folder(folder);
  if (!root.ok()) return 0;
  // A stack of open folders, not recursion: a deep tree cannot exhaust the
  // thread's stack, and each folder is opened below the one that listed it.
  std::vector<Handle> pending;
  pending.push_back(std::move(*root));
  while (!pending.empty()) {
    const Handle current = std::move(pending.back());
    pending.pop_back();
    auto listing = files.list_directory(current);
    if (!listing.ok()) continue;
    for (const auto& entry : listing->entries) {
      if (!entry.metadata_ok) continue;
      if (entry.is_directory) {
        auto opened = files.open_beneath(current, entry.name);
        if (opened.ok()) pending.push_back(std::move(*opened));
      } else {
        total = entry.size_bytes > kMax - total ? kMax : total + entry.size_bytes;
      }
    }
  }
  return total;
}

}  // namespace orvane::platform
