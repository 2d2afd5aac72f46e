// The upload rule: any file the user could pick, except credentials, private
// folders and the app's stores.
#include "safety/upload_path.h"

#include <random>

#include "core/app_data.h"
#include "safety/app_stores.h"
#include "safety/path_rules.h"
#include "safety/private_folders.h"
#include "safety/safety_error.h"
#include "safety/user_areas.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {

// The copy folders allow read, write and search to the owner alone (0700); each copy is owner
// read-only (0400).
constexpr unsigned kCopyFolderMode = 0700;
constexpr unsigned kCopyMode = 0400;

// The credential folder, private folder, store or app-data folder `path` names or lies in.
Status refuse_credentials(const fs::path& path) {
  // The checks run in this order and the first match decides; every one reports CredentialPath
  // with the matched component, except the app-data case, which names a fixed label instead of the
  // path.
  if (auto component = find_credential_component(path)) return safety_error(SafetyKind::CredentialPath, *component);
  if (auto store = find_app_store_component(path)) return safety_error(SafetyKind::CredentialPath, *store);
  if (lies_in_app_data(path)) return safety_error(SafetyKind::CredentialPath, "OrvaneBot");
  if (auto folder = find_private_user_folder(path)) return safety_error(SafetyKind::CredentialPath, *folder);
  return ok_status();
}

// The wording of every read failure after the check, e.g. "Could not read '/home/u/a.txt' for the
// upload: " followed by the platform's message.
Error could_not_read(const std::string& shown, const std::string& why) {
  return make_error("Could not read '" + shown + "' for the upload: " + why);
}

std::string random_name() {
  // The prefix plus 32 hex digits drawn one by one from the device source gives a 39-character
  // name; fresh_copy_folder still checks for a clash.
  std::random_device source;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string name = "upload-";
  for (int i = 0; i < 32; ++i) name.push_back("0123456789abcdef"[digit(source)]);
  return name;
}

// Copies made longer ago than their lifetime; what cannot be removed waits for the next try.
void prune_old_copies(const fs::path& uploads) {
  std::error_code ec;
  // With the one-hour lifetime, a copy folder last written 90 minutes ago falls before this
  // cut-off and is removed.
  const auto oldest = fs::file_time_type::clock::now() - kUploadCopyLifetime;
  // An error opening or advancing the listing ends the pass without being reported.
  for (fs::directory_iterator it(uploads, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // Only a real directory is dated; symlink_status keeps a link from counting as one, so any
    // link or plain file gets the earliest time and is removed on every pass.
    const auto made = fs::symlink_status(it->path(), entry_ec).type() == fs::file_type::directory
                          ? fs::last_write_time(it->path(), entry_ec)
                          : fs::file_time_type::min();
    if (!entry_ec && made < oldest) fs::remove_all(it->path(), entry_ec);
  }
}

// A fresh owner-only folder for one copy.
Result<fs::path> fresh_copy_folder(platform::FileSystem& files) {
  auto app = ensure_app_data_dir();
  if (!app.ok()) return app.error();
  const fs::path uploads = *app / "uploads";
  // The parent is made and pruned before the new folder exists, so pruning cannot remove the copy
  // being prepared.
  ORVANE_TRY(files.make_dirs(uploads, kCopyFolderMode));
  prune_old_copies(uploads);
  // Four tries at an unused random name; a name that exists in any form is skipped, and four
  // clashes in a row end in an error.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path folder = uploads / random_name();
    if (files.path_kind(folder) != platform::PathKind::Missing) continue;
    ORVANE_TRY(files.make_dirs(folder, kCopyFolderMode));
    return folder;
  }
  return make_error("no fresh folder could be made for the copy");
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
  // The path is judged as written before links are followed, so a refused folder is caught even
  // when resolving would fail.
  if (auto refused = refuse_credentials(*lexical); !refused.ok()) return refused.error();
  // A link must not lead a harmless-looking name into the keys.
  auto real = resolve_through_links(*lexical);
  // A path whose links cannot be followed, or that leads nowhere on disk, is refused rather than
  // let through unchecked.
  if (!real) return safety_error(SafetyKind::InvalidRequest, "'" + *taken + "' cannot be located on disk");
  if (auto refused = refuse_credentials(*real); !refused.ok()) return refused.error();
  return *real;
}

Result<fs::path> prepare_upload(platform::FileSystem& files, std::string_view text) {
  auto checked = check_upload_path(text);
  if (!checked.ok()) return checked.error();
  const std::string shown = path_text(*checked);
  // From here on only the opened file counts, whatever its name leads to later.
  auto opened = files.open_path(*checked);
  if (!opened.ok()) return could_not_read(shown, opened.error().message);
  auto located = files.real_location(*opened);
  if (!located.ok()) return could_not_read(shown, located.error().message);
  // The opened descriptor's real location is checked again, so a name swapped for a link between
  // the check and the open is caught.
  ORVANE_TRY(refuse_credentials(*located));
  auto id = files.identity(*opened);
  if (!id.ok()) return could_not_read(shown, id.error().message);
  // The identity check refuses an app store reached under a name the path rules do not recognise.
  ORVANE_TRY(AppStores::gather(files).refuse(*id));

  auto folder = fresh_copy_folder(files);
  if (!folder.ok()) return make_error("Could not make a private copy of '" + shown + "': " + folder.error().message);
  // The copy takes the real file's name: "/home/u/link.txt" leading to "notes.txt" becomes
  // ".../uploads/upload-<hex>/notes.txt".
  const fs::path copy = *folder / located->filename();
  if (auto copied = files.copy_opened(*opened, copy, kCopyMode); !copied.ok()) {
    std::error_code ec;
    // The fresh folder goes with any partial copy, so a failed copy leaves nothing behind.
    fs::remove_all(*folder, ec);
    return could_not_read(shown, copied.error().message);
  }
  return copy;
}

Reply check_upload_path_command(const platform::HostSeams& seams, const std::string& path) {
  auto prepared = prepare_upload(*seams.files, path);
  if (!prepared.ok()) return prepared.error();
  json out = json::object();
  out["path"] = path_text(*prepared);
  return out;
}

}  // namespace orvane::safety
