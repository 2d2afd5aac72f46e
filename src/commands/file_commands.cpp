/*
 * Carries out the file commands: workspace writes, reads and listings, and approved writes into
 * user areas as text or as base64 bytes. Each command first confines its path with the safety
 * rules, then works through the file seam below the confined anchor. Each step runs under
 * `unless_died`, so an exception becomes a "Could not <verb> '<path>'" sentence, and `worded`
 * phrases OS errors the same way. Writes go through `write_confined`; reads and listings open
 * through `open_checked`, which checks the opened handle again before it is used.
 */
#include "commands/file_commands.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "commands/blocking_task.h"
#include "core/base64.h"
#include "core/unicode.h"
#include "core/utf8_text.h"
#include "safety/app_stores.h"
#include "safety/confined_location.h"
#include "safety/path_rules.h"
#include "safety/user_areas.h"
#include "safety/workspace.h"

namespace orvane::commands {
namespace fs = std::filesystem;

namespace {

// For example, ("read", "a.txt", "No such file") gives "Could not read 'a.txt': No such file".
std::string could_not(const char* verb, const std::string& what, const std::string& why) {
  return std::string("Could not ") + verb + " '" + what + "': " + why;
}

// A file-seam result with its OS text worded into the command's sentence.
template <class T>
Result<T> worded(Result<T> result, const char* verb, const std::string& what) {
  // A successful result passes through untouched.
  if (!result.ok()) return make_error(could_not(verb, what, result.error().message));
  return result;
}

// The last two steps of every write: the parent folder, then the file, both
// below the anchor that the checks opened; the file is replaced whole, never
// rewritten in place. `shown` is the path argument as sent.
// A file that is one of the app's stores under another name is refused before
// it is touched, with the safety sentence as it stands.
Reply write_confined(platform::FileSystem& files, const safety::ConfinedLocation& target, const std::string& shown,
                     std::string_view bytes) {
  // Folder errors name the parent as full path text, while write errors name the path argument as
  // it was sent.
  const std::string parent = safety::path_text(target.full.parent_path());
  auto folder = unless_died(
      [&] { return worded(files.make_dirs_beneath(target.anchor, target.relative.parent_path()), "create", parent); },
      could_not("create", parent, kTaskFailed));
  if (!folder.ok()) return folder.error();
  ORVANE_TRY(unless_died(
      [&]() -> Status {
        // The stores are gathered again for each write. `check_keeping` lets `replace_file_in`
        // record a refusal in `refused` instead of failing with an OS error.
        const auto stores = safety::AppStores::gather(files);
        std::optional<Error> refused;
        auto pending = files.replace_file_in(*folder, target.relative.filename(), stores.check_keeping(refused));
        // A refusal is checked before the seam's own error, so the safety sentence is what the
        // caller sees.
        if (refused) return *refused;
        if (!pending.ok()) return worded(Status(pending.error()), "write", shown);
        // A failure drops the new file, so the old one is never left part-written.
        auto written = (*pending)->write(bytes);
        if (!written.ok()) return worded(std::move(written), "write", shown);
        // Only a successful `put_in_place` makes the new file take the old one's name.
        return worded((*pending)->put_in_place(), "write", shown);
      },
      could_not("write", shown, kTaskFailed)));
  // A successful write answers null.
  return json(nullptr);
}

// The user-area rule with its approval check, confined to the area it names.
Result<safety::ConfinedLocation> approved_user_target(platform::FileSystem& files, const std::string& path,
                                                      const std::string& consent_token) {
  return unless_died(
      [&]() -> Result<safety::ConfinedLocation> {
        // The approval check runs first; its error is returned as it stands, not reworded.
        auto approved = safety::check_user_write_path(path, consent_token);
        if (!approved.ok()) return approved.error();
        // The trimmed path text is what later safety sentences show.
        return safety::confine_to_user_area(files, *approved, std::string(trim_unicode(path)),
                                            safety::ConfinedArea::WritableUserArea);
      },
      could_not("write", path, kTaskFailed));
}

// Opens what `location` names, links followed, and refuses it unless it really
// stayed in its area. An OS error is worded with `verb` and `what`.
Result<platform::Handle> open_checked(platform::FileSystem& files, const safety::ConfinedLocation& location,
                                      const char* verb, const std::string& what) {
  // The order matters: open below the anchor, then confirm the handle really stayed in its area,
  // then refuse it if its identity is one of the app's stores.
  auto opened = worded(files.open_beneath(location.anchor, location.relative), verb, what);
  if (!opened.ok()) return opened.error();
  ORVANE_TRY(safety::check_opened(files, location, *opened));
  auto id = worded(files.identity(*opened), verb, what);
  if (!id.ok()) return id.error();
  ORVANE_TRY(safety::AppStores::gather(files).refuse(*id));
  return opened;
}

json to_json(const DirectoryEntry& entry) {
  json out = json::object();
  out["name"] = entry.name;
  out["is_directory"] = entry.is_directory;
  out["size_bytes"] = entry.size_bytes;
  return out;
}

}  // namespace

bool directory_entry_order(const DirectoryEntry& a, const DirectoryEntry& b) {
  // Directories come before files, then names compare as unsigned bytes. For example, the
  // directory "b" precedes the file "a".
  if (a.is_directory != b.is_directory) return a.is_directory;
  return a.name < b.name;  // char_traits<char> compares as unsigned bytes
}

Reply write_file_content(const platform::HostSeams& seams, const std::string& path, const std::string& content) {
  platform::FileSystem& files = *seams.files;
  auto target =
      unless_died([&] { return safety::confine_workspace_path(files, path); }, could_not("write", path, kTaskFailed));
  if (!target.ok()) return target.error();
  return write_confined(files, *target, path, content);
}

Reply read_file(const platform::HostSeams& seams, const std::string& path) {
  platform::FileSystem& files = *seams.files;
  // One guard for every step: a step that dies answers the same sentence either way.
  auto read = unless_died(
      [&]() -> Result<platform::FileRead> {
        auto target = safety::confine_workspace_path(files, path);
        if (!target.ok()) return target.error();
        auto file = open_checked(files, *target, "read", path);
        if (!file.ok()) return file.error();
        // A file above `kReadFileLimit` comes back without bytes, with its real size in `size`.
        return worded(files.read_file(*file, kReadFileLimit), "read", path);
      },
      could_not("read", path, kTaskFailed));
  if (!read.ok()) return read.error();
  if (!read->bytes) {
    // For example, a file too large gives "'notes.txt' is <size> bytes, above the <limit> byte
    // limit."
    return make_error("'" + path + "' is " + std::to_string(read->size) + " bytes, above the " +
                      std::to_string(kReadFileLimit) + " byte limit.");
  }
  // Content that is not valid UTF-8 is refused, so the reply always carries text.
  if (!is_utf8_text(*read->bytes)) return make_error(could_not("read", path, "the file is not valid UTF-8 text"));
  return json(std::move(*read->bytes));
}

Reply list_directory(const platform::HostSeams& seams, const std::optional<std::string>& path) {
  platform::FileSystem& files = *seams.files;
  // A missing path, or one that is only whitespace, lists the workspace root; its task-failure
  // sentence then names an empty path.
  const bool root_asked = !path || trim_unicode(*path).empty();
  auto target = unless_died(
      [&]() -> Result<safety::ConfinedLocation> {
        if (!root_asked) return safety::confine_workspace_path(files, *path);
        auto root = safety::workspace_root();
        if (!root.ok()) return root.error();
        return safety::confine_workspace_root(files, *root);
      },
      could_not("list", root_asked ? "" : *path, kTaskFailed));
  if (!target.ok()) return target.error();
  // The listing's messages name the confined full path, not the argument as sent.
  const std::string shown = safety::path_text(target->full);
  auto listing = unless_died(
      [&]() -> Result<platform::Listing> {
        auto folder = open_checked(files, *target, "list", shown);
        if (!folder.ok()) return folder.error();
        return worded(files.list_directory(*folder), "list", shown);
      },
      could_not("list", shown, kTaskFailed));
  if (!listing.ok()) return listing.error();
  // Any unreadable entry fails the whole listing rather than leaving it out.
  if (listing->entry_error) return make_error("Could not read directory entry: " + *listing->entry_error);

  std::vector<DirectoryEntry> entries;
  entries.reserve(listing->entries.size());
  for (const auto& listed : listing->entries) {
    // An entry without metadata is listed as a file of size 0, under its name converted with lossy
    // UTF-8.
    entries.push_back({utf8_lossy(listed.name), listed.metadata_ok && listed.is_directory,
                       listed.metadata_ok ? listed.size_bytes : 0});
  }
  // A stable sort keeps the seam's order among entries that compare equal.
  std::stable_sort(entries.begin(), entries.end(), directory_entry_order);
  json out = json::array();
  for (const auto& entry : entries) out.push_back(to_json(entry));
  return out;
}

Reply write_user_file(const platform::HostSeams& seams, const std::string& path, const std::string& content,
                      const std::string& consent_token) {
  platform::FileSystem& files = *seams.files;
  auto target = approved_user_target(files, path, consent_token);
  if (!target.ok()) return target.error();
  return write_confined(files, *target, path, content);
}

Reply write_user_file_bytes(const platform::HostSeams& seams, const std::string& path, const std::string& base64,
                            const std::string& consent_token) {
  platform::FileSystem& files = *seams.files;
  auto target = approved_user_target(files, path, consent_token);
  if (!target.ok()) return target.error();
  // The approval is already checked before decoding; whitespace around the base64 text is ignored.
  auto bytes = base64_decode(trim_unicode(base64));
  if (!bytes.ok()) return make_error("Could not decode the file bytes: " + bytes.error().message);
  // The limit is checked on the decoded size, not on the length of the base64 text.
  if (bytes->size() > kUserFileBytesLimit) {
    return make_error("The file is " + std::to_string(bytes->size()) + " bytes, above the " +
                      std::to_string(kUserFileBytesLimit) + " byte limit.");
  }
  // An empty result, such as from blank base64, is refused rather than written.
  if (bytes->empty()) return make_error("Refusing to write an empty file.");
  return write_confined(files, *target, path, *bytes);
}

}  // namespace orvane::commands
