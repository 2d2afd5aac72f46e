// The workspace root and the rule that keeps a workspace path inside it.
#include "safety/workspace.h"

#include "core/app_data.h"
#include "safety/path_rules.h"
#include "safety/safety_error.h"

namespace orvane::safety {
namespace fs = std::filesystem;

Result<fs::path> workspace_root() {
  auto app = app_data_path();
  if (!app) return safety_error(SafetyKind::InvalidRequest, kNoLocalDataDir);
  auto root = *app / "workspaces";
  auto made = create_dirs(root, 0700);
  if (!made.ok()) {
    return safety_error(SafetyKind::InvalidRequest, "could not create the workspace directory: " + made.error().message);
  }
  return root;
}

namespace {

Error outside_conversation(const std::string& text) {
  return safety_error(SafetyKind::OutsideArea, "'" + text + "' " + kOutsideConversation);
}

// The workspace rule: `text` (trimmed, without NUL) as a path under `root`, not link-resolved.
Result<fs::path> check_workspace_path(const std::string& text, const fs::path& root) {
  const fs::path written = path_from_text(text);
  auto normalized = normalize_path_lexically(written);
  if (!normalized.ok()) return normalized.error();
  // A join lets an absolute part (or, on Windows, a drive or a lone separator)
  // replace the root, so the joined result is checked like an absolute path.
  fs::path candidate = written.is_absolute() ? *normalized : rebuild_path(root / *normalized);
  if (!lies_under(candidate, root)) {
    return safety_error(SafetyKind::OutsideArea, "'" + text + "' is outside " + path_text(root));
  }
  // The first name below the root is the conversation whose folder the path
  // stays in; the root itself belongs to no conversation.
  const fs::path below = relative_below(candidate, root);
  if (below.empty()) return outside_conversation(text);
  if (auto component = find_credential_component(candidate)) {
    return safety_error(SafetyKind::CredentialPath, *component);
  }

  // Follow links up to the nearest existing ancestor, so a file about to be
  // created behind a linked folder, or a dangling link, cannot lead out either.
  // A path whose links cannot be followed here (a loop, no access, a chain too
  // long to name) is refused: nothing is allowed because a check could not run.
  auto physical = resolve_through_links(candidate);
  fs::path physical_root = resolve_through_links(root).value_or(root);
  if (!physical || !lies_under(*physical, physical_root)) {
    return safety_error(SafetyKind::OutsideArea, "'" + text + "' resolves outside the workspace via a link");
  }
  // A link out of the conversation's folder (to the root, to another
  // conversation, or the folder itself being a link) is refused too.
  if (!lies_under(*physical, physical_root / *below.begin())) return outside_conversation(text);
  return candidate;
}

// `text` is the path as already taken by `take_path_text`.
Result<ConfinedLocation> confine_taken_path(platform::FileSystem& files, std::string text, const fs::path& root) {
  auto checked = check_workspace_path(text, root);
  if (!checked.ok()) return checked.error();
  return confine_below(files, ConfinedArea::Workspace, *checked, std::move(text), root);
}

}  // namespace

Result<ConfinedLocation> confine_workspace_path(platform::FileSystem& files, std::string_view path) {
  // The path text is judged before the root is made.
  auto text = take_path_text(path);
  if (!text.ok()) return text.error();
  auto root = workspace_root();
  if (!root.ok()) return root.error();
  return confine_taken_path(files, std::move(text).value(), *root);
}

Result<ConfinedLocation> confine_workspace_path(platform::FileSystem& files, std::string_view path,
                                                const fs::path& root) {
  auto text = take_path_text(path);
  if (!text.ok()) return text.error();
  return confine_taken_path(files, std::move(text).value(), root);
}

Result<ConfinedLocation> confine_workspace_root(platform::FileSystem& files, const fs::path& root) {
  return confine_below(files, ConfinedArea::Workspace, root, path_text(root), root);
}

Reply get_workspace_root() {
  auto root = workspace_root();
  if (!root.ok()) return root.error();
  return json(root->string());
}

}  // namespace orvane::safety
