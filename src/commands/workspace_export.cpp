// export_workspace: walks the conversation's workspace without leaving it and
// writes the ZIP archive beside its destination before moving it in place.
#include "commands/workspace_export.h"

#include <set>
#include <vector>

#include "core/unicode.h"
#include "core/utf8_text.h"
#include "platform/clock.h"
#include "platform/zip_writer.h"
#include "safety/app_stores.h"
#include "safety/confined_location.h"
#include "safety/path_rules.h"
#include "safety/user_areas.h"
#include "safety/workspace.h"

namespace orvane::commands {
namespace fs = std::filesystem;

namespace {

// Also the page's own marker of a workspace folder, which is no part of the project.
constexpr std::string_view kSkippedTopLevel[] = {"node_modules", ".git", "dist",       ".next",
                                                 "target",       "__pycache__", ".orvane-workspace"};
constexpr size_t kFolderNameLimit = 64;
constexpr size_t kReadChunk = 256 * 1024;
// Special files named in the reply; the rest are only counted.
constexpr size_t kShownSkippedLimit = 10;

std::string quoted(const std::string& what) { return "'" + what + "'"; }

bool is_skipped_top_level(std::string_view name) {
  for (auto skipped : kSkippedTopLevel) {
    if (name == skipped) return true;
  }
  return false;
}

bool has_zip_extension(const fs::path& path) {
  const fs::path extension = path.filename().extension();
  return ascii_lower(extension.native()) == ".zip";
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Why an entry name would land outside the folder it is unpacked into, or
// nothing: an empty, "." or ".." segment (a leading "/" makes an empty one).
// Backslashes were already turned into "/", so unpackers that split at either agree.
std::optional<std::string> escaping_name(std::string_view name) {
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") {
      return "the name has an empty, \".\" or \"..\" part and would leave the folder it is unpacked into";
    }
    if (end == name.size()) return std::nullopt;
    start = end + 1;
  }
}

// A folder waiting to be walked.
struct PendingFolder {
  fs::path place;      // link-free names below the workspace folder
  std::string prefix;  // entry-name prefix of what it holds, "" or ending in "/"
  fs::path shown;      // the folder as the walk reached it, for messages
};

// One export in progress: the walk, the archive and the count.
class Export {
 public:
  Export(platform::FolderTree& tree, platform::ArchiveOutput& archive, platform::ZipWriter& zip,
         const safety::AppStores& stores, uint32_t dos_time)
      : tree_(tree), archive_ids_(archive.ids()), zip_(zip), stores_(stores), dos_time_(dos_time), buffer_(kReadChunk) {}

  Status walk(const fs::path& workspace) {
    seen_folders_.insert(key(tree_.root_id()));
    std::vector<PendingFolder> stack{{fs::path(), "", workspace}};
    while (!stack.empty()) {
      PendingFolder folder = std::move(stack.back());
      stack.pop_back();
      const bool top_level = folder.place.empty() && folder.prefix.empty();
      auto listing = tree_.list(folder.place);
      if (!listing.ok()) return could_not_read(folder.shown, listing.error().message);
      for (auto& entry : listing->entries) {
        if (top_level && is_skipped_top_level(entry.name)) continue;
        const std::string name = folder.prefix + entry_text(entry.name);
        const fs::path shown = folder.shown / entry.name;
        switch (entry.kind) {
          case platform::TreeEntryKind::LinkOutside:   // never followed out of the workspace
          case platform::TreeEntryKind::LinkDangling:  // nothing to pack
            ++skipped_links_;
            continue;
          case platform::TreeEntryKind::Special:  // a FIFO, socket or device holds no file to pack
            if (skipped_special_.size() < kShownSkippedLimit) skipped_special_.push_back(name);
            ++skipped_special_count_;
            continue;
          case platform::TreeEntryKind::Unreadable:
            return could_not_read(shown, entry.why);
          case platform::TreeEntryKind::Folder:
            // A folder reached again (a link cycle, two links to one place) is walked once.
            if (seen_folders_.insert(key(entry.id)).second) stack.push_back({entry.place, name + "/", shown});
            continue;
          case platform::TreeEntryKind::File:
            if (is_archive(entry.id)) continue;  // the archive being written, or the one it replaces
            ORVANE_TRY(pack(entry, name, shown));
            continue;
        }
      }
      if (listing->entry_error) return make_error("Could not read a directory entry: " + *listing->entry_error);
    }
    return ok_status();
  }

  size_t count() const { return count_; }
  size_t skipped_links() const { return skipped_links_; }
  size_t skipped_special_count() const { return skipped_special_count_; }
  std::vector<std::string> skipped_special() const { return skipped_special_; }

 private:
  static std::pair<uint64_t, uint64_t> key(const platform::FileId& id) { return {id.device, id.inode}; }

  bool is_archive(const platform::FileId& id) const {
    for (const auto& own : archive_ids_) {
      if (own == id) return true;
    }
    return false;
  }

  // The OS name as entry text: valid UTF-8, every backslash a "/".
  static std::string entry_text(const std::string& os_name) {
    std::string text = utf8_lossy(os_name);
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    return text;
  }

  static Error could_not_read(const fs::path& what, const std::string& why) {
    return make_error("Could not read " + quoted(safety::path_text(what)) + ": " + why);
  }
  static Error could_not_pack(const std::string& name, const std::string& why) {
    return make_error("Could not pack " + quoted(name) + " into the zip: " + why);
  }

  Status pack(const platform::TreeEntry& entry, const std::string& name, const fs::path& shown) {
    if (count_ >= kExportFileLimit) {
      return make_error("The workspace has more than " + std::to_string(kExportFileLimit) + " files; export aborted.");
    }
    if (auto why = escaping_name(name)) return could_not_pack(name, *why);
    // Names made equal by the text conversion, or by "\" becoming "/".
    if (names_.count(name) != 0) return could_not_pack(name, "an entry of that name is already in the archive");
    if (entry.size >= platform::kZipClassicLimit) {
      return could_not_pack(name, "the file is " + std::to_string(entry.size) +
                                      " bytes; the zip format without large-file extensions holds files below 4 GiB");
    }
    auto source = tree_.open_file(entry.place);
    if (!source.ok()) return could_not_read(shown, source.error().message);
    // What was opened, not what was listed: a store linked in under this name never goes into the user's zip.
    ORVANE_TRY(stores_.refuse((*source)->id()));

    platform::ZipEntrySettings settings;
    settings.name = name;
    settings.dos_date_time = dos_time_;
    settings.utf8_name = !is_ascii(name);
    if (auto begun = zip_.begin_entry(settings); !begun.ok()) return could_not_pack(name, begun.error().message);
    names_.insert(name);
    for (;;) {
      auto got = (*source)->read(buffer_.data(), buffer_.size());
      if (!got.ok()) return could_not_read(shown, got.error().message);
      if (*got == 0) break;
      if (auto written = zip_.write(std::string_view(buffer_.data(), *got)); !written.ok()) {
        return could_not_write(name, written.error().message);
      }
    }
    if (auto ended = zip_.end_entry(); !ended.ok()) return could_not_write(name, ended.error().message);
    ++count_;
    return ok_status();
  }

  static Error could_not_write(const std::string& name, const std::string& why) {
    return make_error("Could not write " + quoted(name) + " into the zip: " + why);
  }

  platform::FolderTree& tree_;
  std::vector<platform::FileId> archive_ids_;
  platform::ZipWriter& zip_;
  const safety::AppStores& stores_;
  uint32_t dos_time_;
  std::vector<char> buffer_;
  std::set<std::pair<uint64_t, uint64_t>> seen_folders_;
  std::set<std::string> names_;
  size_t count_ = 0;
  size_t skipped_links_ = 0;
  size_t skipped_special_count_ = 0;
  std::vector<std::string> skipped_special_;  // the first few entry names
};

// What went into the archive.
struct Packed {
  size_t files = 0;
  size_t skipped_links = 0;
  size_t skipped_special = 0;
  std::vector<std::string> skipped_special_names;
};

// Steps 5 and 6 into the new archive; the caller drops it on failure, and the
// destination keeps what it held until the archive is put in place at the end.
Result<Packed> fill_archive(platform::ArchiveFiles& archive_files, platform::ArchiveOutput& archive,
                            const safety::AppStores& stores, const fs::path& workspace) {
  const uint32_t dos_time = platform::dos_date_time_utc(static_cast<int64_t>(platform::now_ms() / 1000));
  auto tree = archive_files.open_tree(workspace);
  if (!tree.ok()) return make_error("Could not read " + quoted(safety::path_text(workspace)) + ": " + tree.error().message);
  auto zip = platform::open_zip_writer(archive);
  if (!zip.ok()) return make_error("Could not finalise the zip: " + zip.error().message);
  Export run(**tree, archive, **zip, stores, dos_time);
  ORVANE_TRY(run.walk(workspace));
  if (auto finished = (*zip)->finish(); !finished.ok()) {
    return make_error("Could not finalise the zip: " + finished.error().message);
  }
  if (auto placed = archive.put_in_place(); !placed.ok()) {
    return make_error("Could not finalise the zip: " + placed.error().message);
  }
  return Packed{run.count(), run.skipped_links(), run.skipped_special_count(), run.skipped_special()};
}

// The user area the destination lies in (Desktop, Documents, Downloads) is
// made when it is missing, as every other user-area write does; folders below
// it must already exist.
Status make_missing_area(platform::FileSystem& files, const safety::ConfinedLocation& target) {
  auto areas = safety::user_areas();
  if (!areas) return ok_status();
  const fs::path& profile = areas->back();
  for (const auto& area : *areas) {
    if (area == profile || !safety::lies_under(target.full, area)) continue;
    if (files.path_kind(area) != platform::PathKind::Missing) return ok_status();
    auto made = files.make_dirs_beneath(target.anchor, area.filename());
    if (!made.ok()) {
      return make_error("Could not create " + quoted(safety::path_text(area)) + ": " + made.error().message);
    }
    return ok_status();
  }
  return ok_status();
}

}  // namespace

std::string workspace_folder_name(std::string_view conversation_id) {
  std::string kept;
  for (char c : conversation_id) {
    if (kept.size() == kFolderNameLimit) break;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || (c >= '0' && c <= '9') || c == '_' || c == '-') kept.push_back(c);
  }
  return kept.empty() ? std::string() : "chat-" + kept;
}

Reply export_workspace(const platform::HostSeams& seams, const std::string& conversation_id,
                       const std::string& destination, const std::string& consent_token) {
  platform::FileSystem& files = *seams.files;
  platform::ArchiveFiles& archive_files = *seams.archive_files;
  auto approved = safety::check_user_write_path(destination, consent_token);
  if (!approved.ok()) return approved.error();
  if (!has_zip_extension(*approved)) {
    return make_error(quoted(destination) + " must end in .zip so the user can see what it is.");
  }

  const std::string folder_name = workspace_folder_name(conversation_id);
  if (folder_name.empty()) return make_error("A conversation id is required to export a workspace.");
  auto root = safety::workspace_root();
  if (!root.ok()) return root.error();
  const fs::path workspace = *root / folder_name;
  const auto kind = files.path_kind(workspace);
  if (kind == platform::PathKind::Missing || kind == platform::PathKind::Unknown) {
    return make_error("This conversation has no project workspace yet \u2014 write some files first.");
  }

  auto target = safety::confine_to_user_area(files, *approved, std::string(trim_unicode(destination)),
                                             safety::ConfinedArea::WritableUserArea);
  if (!target.ok()) return target.error();
  ORVANE_TRY(make_missing_area(files, *target));
  const std::string shown = safety::path_text(target->full);
  const auto stores = safety::AppStores::gather(files);
  std::optional<Error> refused;
  auto archive = archive_files.create_beneath(target->anchor, target->relative, stores.check_keeping(refused));
  if (refused) return *refused;
  if (!archive.ok()) return make_error("Could not create " + quoted(shown) + ": " + archive.error().message);

  auto packed = fill_archive(archive_files, **archive, stores, workspace);
  if (!packed.ok()) {
    (*archive)->discard();
    return packed.error();
  }
  json reply = json::object();
  reply["path"] = shown;
  reply["files"] = packed->files;
  reply["skipped_links"] = packed->skipped_links;
  reply["skipped_special"] = packed->skipped_special;
  reply["skipped_special_names"] = packed->skipped_special_names;
  return reply;
}

}  // namespace orvane::commands
