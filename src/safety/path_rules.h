/// Lexical path rules shared by the workspace rule, the user-area rule and the
/// shell runner: normalising without touching the disk, whole-component
/// containment, credential components, and following links up to the nearest
/// existing ancestor. Paths follow the host OS: on Linux "/" is the only
/// separator and a backslash is an ordinary file-name character.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane::safety {

/// Error details shared by both path rules.
inline constexpr const char* kPathRequired = "a file path is required";
inline constexpr const char* kPathHasNul = "file paths cannot contain null bytes";

/// A path from the page's UTF-8 text.
std::filesystem::path path_from_text(std::string_view text);

/// A path's UTF-8 display text, as refusals show it.
std::string path_text(const std::filesystem::path& path);

/// The path text trimmed of Unicode white space; refuses an empty text or one with a NUL.
Result<std::string> take_path_text(std::string_view text);

/// The path rebuilt from prefix, root and names with "." dropped; any ".." refuses.
Result<std::filesystem::path> normalize_path_lexically(const std::filesystem::path& path);

/// The path rebuilt from its components (doubled and trailing separators and "." dropped).
std::filesystem::path rebuild_path(const std::filesystem::path& path);

/// Whether `path` lies under `folder`, comparing whole components as exact text.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder);

/// Whether one already lower-cased name is a credential component (".ssh", ...).
bool is_credential_name(std::string_view lowered);

/// Whether one already lower-cased name is the app's data folder ("orvanebot")
/// or one of its key and session stores, with the ".tmp" rewrites and
/// ".corrupt" copies beside them ("credentials.json.tmp", ...).
bool is_app_store_name(std::string_view lowered);

/// The first credential component of `path`, lower-cased, or nothing.
std::optional<std::string> find_credential_component(const std::filesystem::path& path);

/// The first component of `path` that `is_app_store_name`, lower-cased, or nothing.
std::optional<std::string> find_app_store_component(const std::filesystem::path& path);

/// `path` (absolute) with every link of its existing part followed, dangling
/// ones included, and its missing tail kept as written; nothing when the disk
/// cannot answer (no access, a link loop, a resolved text too long to name),
/// which every caller treats as a refusal.
std::optional<std::filesystem::path> resolve_through_links(const std::filesystem::path& path);

}  // namespace orvane::safety
