#include "safety/app_stores.h"

#include "core/app_data.h"
#include "safety/safety_error.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {

// What the key store, the database and the web view keep in the app-data
// folder; folders count with everything below them.
constexpr const char* kStoreFiles[] = {
    "credentials.json",         "credentials.json.tmp", "credentials.json.corrupt", "session.json",
    "session.json.tmp",         "session.json.corrupt", "database/orvane.db",       "database/orvane.db-wal",
    "database/orvane.db-shm",   "database/orvane.db-journal",
    // A database set aside as unreadable still holds the user's history.
    "database/orvane.db.corrupt", "database/orvane.db.corrupt-wal",
};
constexpr const char* kStoreFolders[] = {"webview"};

}  // namespace

AppStores AppStores::gather(platform::FileSystem& files) {
  AppStores stores;
  auto app = app_data_path();
  if (!app) return stores;
  for (const char* name : kStoreFiles) {
    for (const auto& id : files.identities_at(*app / name)) stores.named_.emplace(id, fs::path(name).filename().string());
  }
  for (const char* name : kStoreFolders) {
    for (const auto& id : files.identities_at(*app / name)) stores.named_.emplace(id, name);
  }
  return stores;
}

Status AppStores::refuse(const platform::FileId& id) const {
  auto found = named_.find(id);
  if (found == named_.end()) return ok_status();
  return safety_error(SafetyKind::CredentialPath, found->second);
}

platform::FileCheck AppStores::check_keeping(std::optional<Error>& refused) const {
  return [this, &refused](const platform::FileId& id) {
    auto verdict = refuse(id);
    if (!verdict.ok()) refused = verdict.error();
    return verdict;
  };
}

}  // namespace orvane::safety
