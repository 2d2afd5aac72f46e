/// Where a checked path is confined for the disk work that follows: the trusted
/// folder it lies in (the workspace root or a user area), opened once, and the
/// plain names below it. File and shell commands work from this location and
/// never look the path text up again; whatever they open through it is checked
/// here for where it really is before it is read, listed or entered.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/file_system.h"

namespace orvane::safety {

/// Which rule confined the path; it picks the refusal sentences.
enum class ConfinedArea { Workspace, WritableUserArea, RunnableUserArea };

/// A checked path split at its opened anchor.
struct ConfinedLocation {
  ConfinedArea area = ConfinedArea::Workspace;
  std::string shown;                  // the path as refusals show it (the page's trimmed text)
  std::filesystem::path full;         // the path the checks answered
  platform::Handle anchor;            // the trusted folder, opened once
  std::filesystem::path anchor_real;  // where that folder really is
  std::filesystem::path relative;     // plain names from the anchor to `full`
};

/// The names of `path` below `anchor` (which it lies under, component by component).
std::filesystem::path relative_below(const std::filesystem::path& path, const std::filesystem::path& anchor);

/// `path` (already passed by its area's rule, and lying under `anchor`) confined
/// below `anchor`, which is opened once. The workspace's confinement is
/// `confine_workspace_path` (safety/workspace.h).
Result<ConfinedLocation> confine_below(platform::FileSystem& files, ConfinedArea area,
                                       const std::filesystem::path& path, std::string shown,
                                       const std::filesystem::path& anchor);

/// `path` (already passed by a user-area rule) confined to the first user area
/// holding it. An area folder that is missing is made below the profile folder;
/// one that is present is opened once, and refused when it really lies in a
/// credential folder or in the app's own data.
Result<ConfinedLocation> confine_to_user_area(platform::FileSystem& files, const std::filesystem::path& path,
                                              std::string shown, ConfinedArea area);

/// Refuses `opened` (opened from `location`'s anchor, links followed) unless it
/// really lies below the anchor, outside credential folders and the app's data.
/// An error while locating it refuses too.
Status check_opened(platform::FileSystem& files, const ConfinedLocation& location, const platform::Handle& opened);

}  // namespace orvane::safety
