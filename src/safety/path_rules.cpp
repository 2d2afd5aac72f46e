// The lexical path rules: normalising without the disk, whole-component
// prefixes and the credential components.
#include "safety/path_rules.h"

#include <array>
#include <deque>
#include <exception>

#include "core/unicode.h"
#include "core/utf8_text.h"
#include "safety/credential_places.h"
#include "safety/safety_error.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {
// The same depth Linux allows before ELOOP.
constexpr int kMaxLinkHops = 40;

// Compares against "." built in the native string type, so the same test works whether paths hold
// narrow or wide characters.
bool is_dot(const fs::path& part) { return part.native() == fs::path::string_type(1, '.'); }
bool is_dot_dot(const fs::path& part) { return part.native() == fs::path::string_type(2, '.'); }
// An empty part is what iterating yields after a trailing separator ("a/" gives "a" then "");
// every walk below drops it together with ".".
bool is_skipped(const fs::path& part) { return part.empty() || is_dot(part); }

// A component as UTF-8 text, or nothing when it is not valid UTF-8.
std::optional<std::string> component_text(const fs::path& part) {
#ifdef _WIN32
  // On Windows the wide name is converted to UTF-8; a name that cannot convert throws, and is then
  // treated as no text, so the credential searches pass over it.
  try {
    auto text = part.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
#else
  // On Linux the raw bytes are the text; a name that is not valid UTF-8 gives nothing.
  if (!is_valid_utf8(part.native())) return std::nullopt;
  return part.native();
#endif
}

bool same_component(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  // "C:\" and "C:/" have the same root directory whichever separator wrote it.
  bool a_root = a.has_root_directory() && !a.has_relative_path() && !a.has_root_name();
  bool b_root = b.has_root_directory() && !b.has_relative_path() && !b.has_root_name();
  // If either side is a bare root directory, they match only when both are, so a root written "\"
  // matches one written "/".
  if (a_root || b_root) return a_root && b_root;
#endif
  // Otherwise the text must match exactly, case included.
  return a.native() == b.native();
}
}  // namespace

fs::path path_from_text(std::string_view text) {
#ifdef _WIN32
  return fs::path(std::u8string(text.begin(), text.end()));
#else
  return fs::path(std::string(text));
#endif
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

Result<std::string> take_path_text(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  // Emptiness is judged after trimming, so a text of only spaces is refused as missing.
  if (trimmed.empty()) return safety_error(SafetyKind::InvalidRequest, kPathRequired);
  if (trimmed.find('\0') != std::string_view::npos) return safety_error(SafetyKind::InvalidRequest, kPathHasNul);
  return std::string(trimmed);
}

// Example: "a/./b/" becomes "a/b", while "a/../b" is refused rather than collapsed; root name and
// root directory are kept as components.
Result<fs::path> normalize_path_lexically(const fs::path& path) {
  fs::path out;
  for (const auto& part : path) {
    if (is_skipped(part)) continue;
    if (is_dot_dot(part)) return safety_error(SafetyKind::OutsideArea, "'" + path_text(path) + "' traverses upward");
    out /= part;
  }
  return out;
}

fs::path rebuild_path(const fs::path& path) {
  fs::path out;
  for (const auto& part : path) {
    if (!is_skipped(part)) out /= part;
  }
  return out;
}

// Both sides skip empty and "." parts; every folder component must match the next path component.
// "/home/u/docs" lies under "/home/u", "/home/user2" does not, and a path lies under itself.
bool lies_under(const fs::path& path, const fs::path& folder) {
  auto it = path.begin();
  auto skip = [&] {
    while (it != path.end() && is_skipped(*it)) ++it;
  };
  for (const auto& part : folder) {
    if (is_skipped(part)) continue;
    skip();
    if (it == path.end() || !same_component(*it, part)) return false;
    ++it;
  }
  return true;
}

bool is_credential_name(std::string_view lowered) {
  for (const auto& place : credential_place_list()) {
    // Only names listed as Anywhere count, and only whole names: ".sshx" is not ".ssh".
    if (place.base == PlaceBase::Anywhere && lowered == place.path) return true;
  }
  return false;
}

// Agent code and the browser must not read the user's saved keys unasked.
constexpr std::array<std::string_view, 3> kAppStoreNames = {"orvanebot", "credentials.json", "session.json"};

bool is_app_store_name(std::string_view lowered) {
  for (auto name : kAppStoreNames) {
    // A store name alone or followed by a dot and more: "credentials.json.tmp" matches,
    // "credentials.jsonx" does not.
    if (lowered == name || (lowered.starts_with(name) && lowered.size() > name.size() && lowered[name.size()] == '.')) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> find_credential_component(const fs::path& path) {
  for (const auto& part : path) {
    auto text = component_text(part);
    if (!text) continue;
    std::string lowered = to_lower_unicode(*text);
    if (is_credential_name(lowered)) return lowered;
  }
  return std::nullopt;
}

std::optional<std::string> find_app_store_component(const fs::path& path) {
  for (const auto& part : path) {
    auto text = component_text(part);
    if (!text) continue;
    std::string lowered = to_lower_unicode(*text);
    if (is_app_store_name(lowered)) return lowered;
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_through_links(const fs::path& path) {
  fs::path resolved = path.root_path();
  const fs::path relative = path.relative_path();
  // Components wait in a queue so a link's target can be spliced in front of what remains.
  std::deque<fs::path> pending(relative.begin(), relative.end());
  int hops = 0;
  bool missing = false;  // once a component is absent, the rest is kept as written
  while (!pending.empty()) {
    fs::path part = std::move(pending.front());
    pending.pop_front();
    if (is_skipped(part)) continue;
    if (is_dot_dot(part)) {
      // ".." steps back from the folder reached so far, after earlier links were followed, not
      // from the text as written.
      resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / part;
    if (missing) {
      resolved = std::move(next);
      continue;
    }
    std::error_code ec;
    auto status = fs::symlink_status(next, ec);
    // Tested before the error check, so an absent component marks the rest as missing instead of
    // refusing.
    if (status.type() == fs::file_type::not_found) {
      missing = true;
      resolved = std::move(next);
      continue;
    }
    if (ec || status.type() == fs::file_type::none) return std::nullopt;
    if (status.type() != fs::file_type::symlink) {
      resolved = std::move(next);
      continue;
    }
    // A link, dangling or not: continue from its target, relative to the folder holding it.
    if (++hops > kMaxLinkHops) return std::nullopt;
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    // An absolute target restarts from its root; a relative one continues from the folder holding
    // the link, e.g. /a/l pointing to ../b gives /b.
    if (target.has_root_directory() || target.has_root_name()) resolved = target.root_path();
    auto rest = target.relative_path();
    pending.insert(pending.begin(), rest.begin(), rest.end());
  }
  return resolved;
}

}  // namespace orvane::safety
