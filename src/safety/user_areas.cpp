// The user areas (Desktop, Documents, Downloads and the home) and the rule for
// paths the agent writes or runs in there.
#include "safety/user_areas.h"

#include "core/app_data.h"
#include "core/unicode.h"
#include "safety/path_rules.h"
#include "safety/safety_error.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {

Error no_home() { return safety_error(SafetyKind::InvalidRequest, kNoHomeDir); }

Error outside_areas(const std::string& text) {
  return safety_error(SafetyKind::OutsideArea,
                      "'" + text + "' is outside the writable user areas (Desktop, Documents, Downloads, ~)");
}

// The text after a home shorthand ("~/", and on Windows also "~\\"), or nothing.
std::optional<std::string_view> after_home_shorthand(std::string_view text) {
  if (text.starts_with("~/")) return text.substr(2);
#ifdef _WIN32
  if (text.starts_with("~\\\\")) return text.substr(3);
#endif
  return std::nullopt;
}

// The written path with its home shorthand expanded, as the shell would:
// "~//x" is the profile's x, never the root's.
Result<fs::path> expand_home(const std::string& text, const std::optional<fs::path>& profile) {
  auto rest = after_home_shorthand(text);
  if (!rest) return path_from_text(text);
  if (!profile) return no_home();
  // Built as one string: libstdc++ 12's path::operator+= loses components.
  return fs::path(profile->native() + fs::path::preferred_separator + path_from_text(*rest).native());
}

// The checks of a path that lies in `area`, location first, then the approval.
Result<fs::path> check_in_area(const std::string& text, const fs::path& path, const fs::path& area,
                               std::string_view approved) {
  if (lies_in_app_data(path)) return outside_areas(text);
  if (auto component = find_credential_component(path)) return safety_error(SafetyKind::CredentialPath, *component);

  // Links in the existing part of the path must not lead out of the area, into
  // a credential folder or into the app's own data.
  // A check that cannot run (a loop, no access, a chain too long to name) allows nothing.
  auto physical = resolve_through_links(path);
  fs::path physical_area = resolve_through_links(area).value_or(area);
  if (!physical || !lies_under(*physical, physical_area)) {
    return safety_error(SafetyKind::OutsideArea, "'" + text + "' resolves outside the writable user areas via a link");
  }
  if (auto component = find_credential_component(*physical)) {
    return safety_error(SafetyKind::CredentialPath, *component);
  }
  if (lies_in_app_data(*physical)) return outside_areas(text);

  if (trim_unicode(approved).empty()) {
    return safety_error(SafetyKind::InvalidRequest, "this write was never approved by the user");
  }
  if (approved != text) {
    return safety_error(SafetyKind::InvalidRequest, "the approved path does not match the path being written");
  }
  return path;
}

}  // namespace

std::optional<std::array<fs::path, 4>> user_areas() {
  auto profile = profile_dir();
  if (!profile) return std::nullopt;
  return std::array<fs::path, 4>{*profile / "Desktop", *profile / "Documents", *profile / "Downloads", *profile};
}

bool lies_in_app_data(const fs::path& path) {
  auto app = app_data_path();
  if (!app) return false;
  if (lies_under(path, *app)) return true;
  auto physical_app = resolve_through_links(*app);
  return physical_app && lies_under(path, *physical_app);
}

Result<fs::path> check_user_write_path(std::string_view path, std::string_view approved) {
  auto text = take_path_text(path);
  if (!text.ok()) return text.error();
  auto profile = profile_dir();

  auto expanded = expand_home(*text, profile);
  if (!expanded.ok()) return expanded.error();
  auto normalized = normalize_path_lexically(*expanded);
  if (!normalized.ok()) return normalized.error();
  fs::path full = *normalized;
  if (!full.is_absolute()) {
    if (!profile) return no_home();
    full = *profile / full;
  }
  full = rebuild_path(full);

  auto areas = user_areas();
  if (!areas) return no_home();
  for (const auto& area : *areas) {
    if (lies_under(full, area)) return check_in_area(*text, full, area, approved);
  }
  return outside_areas(*text);
}

}  // namespace orvane::safety
