// Confining a checked path: its trusted folder opened once, and the rest of
// the path walked below it without following links out.
#include "safety/confined_location.h"

#include "core/app_data.h"
#include "safety/path_rules.h"
#include "safety/safety_error.h"
#include "safety/user_areas.h"
#include "safety/workspace.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {

bool is_skipped(const fs::path& part) { return part.empty() || part.native() == "."; }

const char* area_words(ConfinedArea area) {
  switch (area) {
    case ConfinedArea::Workspace: return "the workspace";
    case ConfinedArea::WritableUserArea: return "the writable user areas";
    case ConfinedArea::RunnableUserArea: return "the runnable user areas";
  }
  return "the workspace";
}

Error via_link(const ConfinedLocation& location) {
  return safety_error(SafetyKind::OutsideArea,
                      "'" + location.shown + "' resolves outside " + area_words(location.area) + " via a link");
}

Error outside_user_areas(ConfinedArea area, const std::string& shown) {
  const char* kind = area == ConfinedArea::RunnableUserArea ? "runnable" : "writable";
  return safety_error(SafetyKind::OutsideArea, "'" + shown + "' is outside the " + std::string(kind) +
                                                   " user areas (Desktop, Documents, Downloads, ~)");
}

// The credential folder or the app's data that a real location lies in, as a refusal.
Status check_real_place(const fs::path& real, const ConfinedLocation& location) {
  if (auto component = find_credential_component(real)) return safety_error(SafetyKind::CredentialPath, *component);
  if (location.area != ConfinedArea::Workspace && lies_in_app_data(real)) {
    return outside_user_areas(location.area, location.shown);
  }
  return ok_status();
}

}  // namespace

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

Result<ConfinedLocation> confine_below(platform::FileSystem& files, ConfinedArea area, const fs::path& path,
                                       std::string shown, const fs::path& anchor) {
  ConfinedLocation location;
  location.area = area;
  location.shown = std::move(shown);
  location.full = path;
  auto opened = files.open_folder(anchor);
  if (!opened.ok()) return via_link(location);
  auto real = files.real_location(*opened);
  if (!real.ok()) return via_link(location);
  location.anchor = std::move(opened).value();
  location.anchor_real = std::move(real).value();
  location.relative = relative_below(location.full, anchor);
  return location;
}

Result<ConfinedLocation> confine_to_user_area(platform::FileSystem& files, const fs::path& path, std::string shown,
                                              ConfinedArea area) {
  auto areas = user_areas();
  if (!areas) return safety_error(SafetyKind::InvalidRequest, kNoHomeDir);
  const fs::path& profile = areas->back();
  for (const auto& folder : *areas) {
    if (!lies_under(path, folder)) continue;
    // An area folder the user made a link (Desktop on another disk) is trusted as
    // it stands; a missing one is made from the profile folder like any other.
    fs::path anchor =
        folder == profile || files.path_kind(folder) != platform::PathKind::Directory ? profile : folder;
    auto confined = confine_below(files, area, path, std::move(shown), anchor);
    if (!confined.ok()) return confined.error();
    // The folder opened is the one every later step starts from: judge where it really is.
    ORVANE_TRY(check_real_place(confined->anchor_real, *confined));
    return confined;
  }
  return outside_user_areas(area, std::move(shown));
}

Status check_opened(platform::FileSystem& files, const ConfinedLocation& location, const platform::Handle& opened) {
  auto real = files.real_location(opened);
  if (!real.ok() || !lies_under(*real, location.anchor_real)) return via_link(location);
  // The workspace root's own place is trusted; below it, no link may lead into
  // a credential folder, nor out of the conversation's folder the path names.
  if (location.area == ConfinedArea::Workspace) {
    if (!location.relative.empty() && !lies_under(*real, location.anchor_real / *location.relative.begin())) {
      return safety_error(SafetyKind::OutsideArea, "'" + location.shown + "' " + kOutsideConversation);
    }
    if (auto component = find_credential_component(relative_below(*real, location.anchor_real))) {
      return safety_error(SafetyKind::CredentialPath, *component);
    }
    return ok_status();
  }
  return check_real_place(*real, location);
}

}  // namespace orvane::safety
