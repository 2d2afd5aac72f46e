/// export_workspace: packs a conversation's project workspace into one ZIP
/// archive at an approved place in the user's areas. The walk never leaves the
/// workspace (a link leading out or nowhere is passed over and counted, a
/// FIFO, socket or device is passed over and named, a
/// folder reached twice is walked once, so link cycles end), entry names that
/// would escape on unpacking are refused, the archive itself is never packed,
/// and files are streamed through the compressor in chunks. A missing Desktop,
/// Documents or Downloads folder is made. The archive is written beside its
/// destination and renamed over it only when finished: a failure drops it and
/// an older archive at the destination stays whole.
/// Runs on the blocking pool (the router starts it there), one file at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::commands {

/// The walk stops past this many files.
inline constexpr size_t kExportFileLimit = 20000;

/// The workspace folder of a conversation: "chat-" and the id's ASCII letters,
/// digits, "_" and "-", at most 64 of them; empty when none are left.
std::string workspace_folder_name(std::string_view conversation_id);

/// Command `export_workspace`: {path, files, skipped_links, skipped_special,
/// skipped_special_names} of the archive written; the names are the first
/// `skipped_special` entries, at most 10.
Reply export_workspace(const platform::HostSeams& seams, const std::string& conversation_id,
                       const std::string& destination, const std::string& consent_token);

}  // namespace orvane::commands
