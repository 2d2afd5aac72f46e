#include "credentials/key_store.h"

#include "core/app_data.h"
#include "core/log.h"
#include "core/os_error.h"
#include "credentials/credential_error.h"
#include "credentials/store_file.h"
#include "credentials/store_json.h"

namespace orvane::credentials {
namespace fs = std::filesystem;

namespace {
constexpr const char* kKeyStoreTooLarge = "the key store file is implausibly large";
constexpr const char* kSessionTooLarge = "the session file is implausibly large";

// Parse then decode; the error is a content-free reason for the log.
template <class Record>
Result<Record> parse_record(const std::string& text, Result<Record> (*decode)(const json&)) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return parsed.error();
  return decode(*parsed);
}

template <class Record>
Result<StoreRead<Record>> read_record(platform::FileSystem& files, const fs::path& path, const char* too_large,
                                      Result<Record> (*decode)(const json&)) {
  auto text = read_store_file(files, path, too_large);
  if (!text) return store_error(text.error().message);
  if (!*text) return StoreRead<Record>{};
  auto record = parse_record<Record>(**text, decode);
  if (!record) return StoreRead<Record>{Record{}, record.error().message};
  return StoreRead<Record>{std::move(record).value(), std::nullopt};
}

Status save_text(platform::FileSystem& files, const fs::path& path, const json& encoded) {
  auto saved = replace_store_file(files, path, store_file_text(encoded));
  if (!saved) return store_error(saved.error().message);
  return ok_status();
}

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
}  // namespace

Result<fs::path> key_store_dir(platform::FileSystem& files) {
  auto dir = app_data_path();
  if (!dir) return store_error(kNoLocalDataDir);
  auto made = files.make_dirs(*dir, 0700);
  if (!made) return store_error(os_error_detail(made.error()));
  return std::move(dir).value();
}

Result<fs::path> credentials_path(platform::FileSystem& files) {
  auto dir = key_store_dir(files);
  if (!dir) return dir.error();
  return *dir / "credentials.json";
}

Result<fs::path> session_path(platform::FileSystem& files) {
  auto dir = key_store_dir(files);
  if (!dir) return dir.error();
  return *dir / "session.json";
}

Result<StoreRead<CredentialStore>> read_key_store(platform::FileSystem& files, const fs::path& path) {
  return read_record<CredentialStore>(files, path, kKeyStoreTooLarge, &decode_credential_store);
}

Result<CredentialStore> load_key_store(platform::FileSystem& files, const fs::path& path) {
  auto read = read_key_store(files, path);
  if (!read) return read.error();
  if (!read->corrupt) return std::move(read->record);
  log::error(log::kCredentials, "Key store is corrupt, starting fresh: {}", *read->corrupt);
  set_aside_corrupt(files, path);
  return CredentialStore{};
}

Status save_key_store(platform::FileSystem& files, const fs::path& path, const CredentialStore& store) {
  return save_text(files, path, encode_credential_store(store));
}

Result<StoreRead<SessionTokens>> read_session_tokens(platform::FileSystem& files, const fs::path& path) {
  return read_record<SessionTokens>(files, path, kSessionTooLarge, &decode_session_tokens);
}

Result<SessionTokens> load_session_tokens(platform::FileSystem& files, const fs::path& path) {
  auto read = read_session_tokens(files, path);
  if (!read) return read.error();
  if (!read->corrupt) return std::move(read->record);
  log::error(log::kCredentials, "Session file is corrupt, starting fresh: {}", *read->corrupt);
  set_aside_corrupt(files, path);
  return SessionTokens{};
}

Status save_session_tokens(platform::FileSystem& files, const fs::path& path, const SessionTokens& tokens) {
  return save_text(files, path, encode_session_tokens(tokens));
}

json credential_summary(const StoredCredential& credential, const std::optional<std::string>& active_id) {
  json out = json::object();
  out["id"] = credential.id;
  out["provider"] = credential.provider;
  out["label"] = credential.label;
  out["preview"] = credential.preview;
  out["model"] = optional_text(credential.model);
  out["base_url"] = optional_text(credential.base_url);
  out["created_at"] = credential.created_at;
  out["last_used_at"] = credential.last_used_at ? json(*credential.last_used_at) : json(nullptr);
  out["is_active"] = active_id.has_value() && *active_id == credential.id;
  return out;
}

}  // namespace orvane::credentials
