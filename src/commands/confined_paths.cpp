/*
 * Splits a path that has already passed the safety rules into an anchor folder and the plain names
 * below it, anchored at the workspace root or at a user area. `relative_below` counts the anchor's
 * components and drops that many leading components from the path, skipping empty and "." parts on
 * both sides. It does not compare the dropped names, so it relies on the path really lying under
 * the anchor.
 */
#include "commands/confined_paths.h"

#include "safety/path_rules.h"
#include "safety/safety_error.h"
#include "safety/user_areas.h"
#include "safety/workspace.h"

namespace orvane::commands {
namespace fs = std::filesystem;

namespace {
bool is_skipped(const fs::path& part) { return part.empty() || part.native() == "."; }
}  // namespace

// For example, anchor "/home/u" (three parts: "/", "home", "u") and path "/home/u/./docs/a.txt"
// give "docs/a.txt". A trailing slash only adds an empty part, which is skipped.
fs::path relative_below(const fs::path& path, const fs::path& anchor) {
  size_t anchor_parts = 0;
  for (const auto& part : anchor) {
    if (!is_skipped(part)) ++anchor_parts;
  }
  fs::path relative;
  size_t seen = 0;
  for (const auto& part : path) {
    if (is_skipped(part) || seen++ < anchor_parts) continue;
    relative /= part;
  }
  return relative;
}

Result<ConfinedPath> confine_to_workspace(const fs::path& path) {
  auto root = safety::workspace_root();
  if (!root.ok()) return root.error();
  return ConfinedPath{path, *root, relative_below(path, *root)};
}

Result<ConfinedPath> confine_to_user_area(platform::FileSystem& files, const fs::path& path) {
  auto areas = safety::user_areas();
  if (!areas) return safety::safety_error(safety::SafetyKind::InvalidRequest, safety::kNoHomeDir);
  // The profile folder is taken as the last area listed.
  const fs::path& profile = areas->back();
  for (const auto& area : *areas) {
    if (!safety::lies_under(path, area)) continue;
    // An area folder the user made a link (Desktop on another disk) is trusted as
    // it stands; a missing one is made from the profile folder like any other.
    fs::path anchor = area == profile || files.path_kind(area) != platform::PathKind::Directory ? profile : area;
    return ConfinedPath{path, anchor, relative_below(path, anchor)};
  }
  // Reached when no area holds the path.
  return safety::safety_error(safety::SafetyKind::OutsideArea,
                              "'" + safety::path_text(path) +
                                  "' is outside the writable user areas (Desktop, Documents, Downloads, ~)");
}

}  // namespace orvane::commands
