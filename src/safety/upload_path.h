/// The file rule of the browser's upload tool: a page may be handed any file
/// the user could pick, except the user's credentials, private folders and the
/// app's own data. A file given to a page leaves the machine, so the rule looks
/// at where the path really leads, links followed, then opens the file, checks
/// what it opened and hands the browser a private copy of exactly that: a name
/// swapped for a link after the check reaches nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::safety {

/// How long a copy handed to the browser is kept: the page submits its form
/// well within it. Older copies go when the next one is made.
inline constexpr std::chrono::hours kUploadCopyLifetime{1};

/// The real place of an absolute path outside credential folders (".ssh", ...),
/// browser profiles, keyrings and the password store, the app-data folder and
/// its key and session stores (with their ".tmp" and ".corrupt" copies), as
/// written and with its links followed; or a rendered SafetyError.
Result<std::filesystem::path> check_upload_path(std::string_view text);

/// Checks `text`, opens the file it leads to, checks the opened file again
/// (where it really is, and that it is none of the app's stores under another
/// name) and copies it from that descriptor into a fresh owner-only folder of
/// the app-data folder's "uploads". Answers the copy's path (named like the file).
Result<std::filesystem::path> prepare_upload(platform::FileSystem& files, std::string_view text);

/// Command `check_upload_path`: {"path": the private copy} or the refusal sentence.
Reply check_upload_path_command(const platform::HostSeams& seams, const std::string& path);

}  // namespace orvane::safety
