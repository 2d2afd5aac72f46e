#include "safety/upload_path.h"

#include "safety/path_rules.h"
#include "safety/safety_error.h"
#include "safety/user_areas.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {

// The credential folder, store or app-data folder `path` names or lies in.
Status refuse_credentials(const fs::path& path) {
  if (auto component = find_credential_component(path)) return safety_error(SafetyKind::CredentialPath, *component);
  if (auto store = find_app_store_component(path)) return safety_error(SafetyKind::CredentialPath, *store);
  if (lies_in_app_data(path)) return safety_error(SafetyKind::CredentialPath, "OrvaneBot");
  return ok_status();
}

}  // namespace

Result<fs::path> check_upload_path(std::string_view text) {
  auto taken = take_path_text(text);
  if (!taken.ok()) return taken.error();
  fs::path given = path_from_text(*taken);
  if (!given.is_absolute()) {
    return safety_error(SafetyKind::InvalidRequest, "the file to upload needs an absolute path ('" + *taken + "')");
  }
  auto lexical = normalize_path_lexically(given);
  if (!lexical.ok()) return lexical.error();
  if (auto refused = refuse_credentials(*lexical); !refused.ok()) return refused.error();
  // A link must not lead a harmless-looking name into the keys.
  auto real = resolve_through_links(*lexical);
  if (!real) return safety_error(SafetyKind::InvalidRequest, "'" + *taken + "' cannot be located on disk");
  if (auto refused = refuse_credentials(*real); !refused.ok()) return refused.error();
  return *real;
}

Reply check_upload_path_command(std::string path) {
  auto checked = check_upload_path(path);
  if (!checked.ok()) return checked.error();
  json out = json::object();
  out["path"] = path_text(*checked);
  return out;
}

}  // namespace orvane::safety
