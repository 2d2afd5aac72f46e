#include "safety/app_stores.h"

#include "core/app_data.h"
#include "safety/safety_error.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {

// What the key store and the database keep in the app-data folder, and the
// web view's storage folder, which counts with everything below it.
constexpr const char* kStoreFiles[] = {
    "credentials.json",         "credentials.json.tmp", "credentials.json.corrupt", "session.json",
    "session.json.tmp",         "session.json.corrupt", "database/orvane.db",       "database/orvane.db-wal",
    "database/orvane.db-shm",   "database/orvane.db-journal",
    // A database set aside as unreadable still holds the user's history.
    "database/orvane.db.corrupt", "database/orvane.db.corrupt-wal",
};
constexpr const char* kStorageFolder = "webview";

}  // namespace

AppStores AppStores::gather(platform::FileSystem& files) {
  AppStores stores;
  auto app = app_data_path();
  if (!app) return stores;
  for (const char* name : kStoreFiles) {
    for (const auto& id : files.identities_at(*app / name)) stores.named_.emplace(id, fs::path(name).filename().string());
  }
  stores.files_ = &files;
  stores.storage_ = *app / kStorageFolder;
  return stores;
}

Status AppStores::refuse(const platform::FileId& id) const {
  if (auto found = named_.find(id); found != named_.end()) {
    return safety_error(SafetyKind::CredentialPath, found->second);
  }
  if (id.names == 1 || files_ == nullptr) return ok_status();
  if (!stored_) {
    const auto ids = files_->identities_at(storage_);
    stored_.emplace(ids.begin(), ids.end());
  }
  if (stored_->contains(id)) return safety_error(SafetyKind::CredentialPath, kStorageFolder);
  return ok_status();
}

platform::FileCheck AppStores::check_keeping(std::optional<Error>& refused) const {
  return [this, &refused](const platform::FileId& id) {
    auto verdict = refuse(id);
    if (!verdict.ok()) refused = verdict.error();
    return verdict;
  };
}

}  // namespace orvane::safety
