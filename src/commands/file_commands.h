/// The workspace and user file commands: write_file_content, read_file and
/// list_directory inside the workspace root; write_user_file and
/// write_user_file_bytes in the user areas, bound to the user's approval.
/// Every check (path rules, approval, decoding, limits) runs before the first
/// folder is made, so a refused call leaves the disk as it was. All disk work
/// runs on the blocking pool through the file seam, whose writes never follow a link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::commands {

/// read_file answers files up to this size (inclusive).
inline constexpr uint64_t kReadFileLimit = 2097152;
/// write_user_file_bytes writes decoded content up to this size (inclusive).
inline constexpr uint64_t kUserFileBytesLimit = 26214400;

/// One element of the list_directory reply.
struct DirectoryEntry {
  std::string name;  // invalid UTF-8 replaced with U+FFFD
  bool is_directory = false;
  uint64_t size_bytes = 0;
};

/// Listing order: folders first, then by the names' UTF-8 bytes (a prefix before longer names).
bool directory_entry_order(const DirectoryEntry& a, const DirectoryEntry& b);

/// Command `write_file_content`: writes `content` to a workspace file; null.
Reply write_file_content(const platform::HostSeams& seams, const std::string& path, const std::string& content);
/// Command `read_file`: a workspace file's text.
Reply read_file(const platform::HostSeams& seams, const std::string& path);
/// Command `list_directory`: a workspace folder's entries (the root when `path` is blank).
Reply list_directory(const platform::HostSeams& seams, const std::optional<std::string>& path);
/// Command `write_user_file`: writes approved text to a user-area file; null.
Reply write_user_file(const platform::HostSeams& seams, const std::string& path, const std::string& content,
                      const std::string& consent_token);
/// Command `write_user_file_bytes`: writes approved base64-sent bytes to a user-area file; null.
Reply write_user_file_bytes(const platform::HostSeams& seams, const std::string& path, const std::string& base64,
                            const std::string& consent_token);

}  // namespace orvane::commands
