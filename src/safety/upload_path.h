/// The file rule of the browser's upload tool: a page may be handed any file
/// the user could pick, except the user's credentials and the app's own data.
/// A file given to a page leaves the machine, so the rule looks at where the
/// path really leads, links followed, and answers that place for the upload.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "router/router.h"

namespace orvane::safety {

/// The real place of an absolute path outside credential folders (".ssh", ...),
/// the app-data folder and its key and session stores (with their ".tmp" and
/// ".corrupt" copies), as written and with its links followed; or a rendered SafetyError.
Result<std::filesystem::path> check_upload_path(std::string_view text);

/// Command `check_upload_path`: {"path": the real place} or the refusal sentence.
Reply check_upload_path_command(std::string path);

}  // namespace orvane::safety
