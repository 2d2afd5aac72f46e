/*
 * Adds up the sizes of every non-directory entry in a folder tree through the file seam, walking
 * subfolders from an explicit list of pending folders. A folder that cannot be listed, or an entry
 * without metadata, adds nothing, and the total stops at the largest `uint64_t` instead of
 * wrapping.
 */
#include "commands/directory_size.h"

#include <limits>
#include <vector>

namespace orvane::commands {

uint64_t directory_size_bytes(platform::FileSystem& files, const std::filesystem::path& folder) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t total = 0;
  // A stack, not recursion: a deep tree cannot exhaust the thread's stack.
  std::vector<std::filesystem::path> pending{folder};
  while (!pending.empty()) {
    const std::filesystem::path current = std::move(pending.back());
    pending.pop_back();
    auto listing = files.list_directory(current);
    if (!listing.ok()) continue;
    for (const auto& entry : listing->entries) {
      if (!entry.metadata_ok) continue;
      if (entry.is_directory) {
        pending.push_back(current / entry.name);
      } else {
        // Saturates instead of overflowing. For example, a total of max - 10 plus an entry of 20
        // gives max.
        total = entry.size_bytes > kMax - total ? kMax : total + entry.size_bytes;
      }
    }
  }
  return total;
}

}  // namespace orvane::commands
