/// The app's own stores known by identity: the key store, the session file
/// (with their rewrite and set-aside copies), the database with its journal
/// files, and everything in the web view's storage. A hard link gives a store
/// another name anywhere on the same disk, so names prove nothing: file
/// commands, the export and the upload check compare the device and inode of
/// the file they opened with these, gathered afresh at each check.
/// The web view's storage grows with use, so its tree is walked only for a
/// file with more than one name: every caller opened its file by a name that
/// lies outside the stores, and a file with one name has no other.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/result.h"
#include "platform/file_system.h"

namespace orvane::safety {

class AppStores {
 public:
  /// The stores' identities as the disk has them now; a store that is missing
  /// (or an app-data folder that cannot be found) adds nothing.
  static AppStores gather(platform::FileSystem& files);

  /// Refuses `id` with the credential sentence, naming the store, when it is
  /// one of them. `id` must come from a file opened outside the app's stores.
  Status refuse(const platform::FileId& id) const;

  /// `refuse` as a check for the file seam's writes. A refusal is also kept in
  /// `refused`, so the caller answers it as it stands, not inside an OS-error sentence.
  platform::FileCheck check_keeping(std::optional<Error>& refused) const;

 private:
  std::map<platform::FileId, std::string> named_;
  // The web view's storage, walked on the first file that may alias it.
  platform::FileSystem* files_ = nullptr;
  std::filesystem::path storage_;
  mutable std::optional<std::set<platform::FileId>> stored_;
};

}  // namespace orvane::safety
