// Opening and rewriting the key store and the session file: locked, read
// whole, set aside when unreadable, written back atomically.
#include "credentials/key_store.h"

#include "core/app_data.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/utf8_text.h"
#include "credentials/credential_error.h"
#include "credentials/store_file.h"
#include "credentials/store_json.h"

namespace orvane::credentials {
namespace fs = std::filesystem;

namespace {
// These become the corrupt reason that load_key_store and load_session_tokens log before setting
// an oversized file aside.
constexpr const char* kKeyStoreTooLarge = "the key store file is implausibly large";
constexpr const char* kSessionTooLarge = "the session file is implausibly large";

// What tells the two store files apart in their errors.
struct StoreKind {
  StoreName name;
  const char* too_large;  // why a file over the read limit is set aside
  const char* too_large_to_save;  // the Invalid sentence of a store that would be
};

// One StoreKind per file; read_record and save_text take it, so the same template code reports
// each file under its own sentences.
constexpr StoreKind kKeys{StoreName::KeyStore, kKeyStoreTooLarge,
                          "Saving this would make the key store too large to read back, so nothing was saved. "
                          "Delete a key you no longer need, or shorten its details."};
constexpr StoreKind kSession{StoreName::SessionFile, kSessionTooLarge,
                             "Saving these tokens would make the session file too large to read back, so nothing was saved."};

// Parse then decode; the error is a content-free reason for the log.
template <class Record>
Result<Record> parse_record(const std::string& text, Result<Record> (*decode)(const json&)) {
  // Never text at all: unparsable like any other garbage, so it is set aside.
  if (!is_utf8_text(text)) return make_error("the file is not valid UTF-8 text");
  auto parsed = parse_strict_json(text);
  if (!parsed) return parsed.error();
  // A well-formed JSON document whose shape the decoder rejects counts as corrupt too, like
  // unparsable text.
  return decode(*parsed);
}

// Three outcomes, none touching the disk: a failed read is a Store error naming the file, no file
// is an empty record with no reason, and any content problem is an empty record plus a reason the
// caller acts on.
template <class Record>
Result<StoreRead<Record>> read_record(platform::FileSystem& files, const fs::path& path, const StoreKind& kind,
                                      Result<Record> (*decode)(const json&)) {
  auto text = read_store_file(files, path);
  if (!text) return store_error(text.error().message, kind.name);
  // Kept in place it would lock every command out for good, as garbage would.
  if (text->too_large) return StoreRead<Record>{Record{}, std::string(kind.too_large)};
  // No bytes means no file, so corrupt stays empty and a first run starts fresh without setting
  // anything aside.
  if (!text->bytes) return StoreRead<Record>{};
  auto record = parse_record<Record>(*text->bytes, decode);
  if (!record) return StoreRead<Record>{Record{}, record.error().message};
  return StoreRead<Record>{std::move(record).value(), std::nullopt};
}

Status save_text(platform::FileSystem& files, const fs::path& path, const json& encoded, const StoreKind& kind) {
  // The size check is made on the exact text replace_store_file would write, not on an estimate.
  const std::string text = store_file_text(encoded);
  // The reader refuses a larger file: writing one would lock every key out.
  if (text.size() > kMaxStoreFileBytes) return invalid_error(kind.too_large_to_save);
  // A write failure becomes a Store error naming which file, with the OS text as its detail.
  auto saved = replace_store_file(files, path, text);
  if (!saved) return store_error(saved.error().message, kind.name);
  return ok_status();
}

// Absent optional fields reach the page as JSON null rather than being left out, so every summary
// has the same keys.
json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
}  // namespace

Result<fs::path> key_store_dir(platform::FileSystem& files, StoreName store) {
  auto dir = app_data_path();
  // With no app-data path at all the detail is fixed rather than OS text; either way the sentence
  // names the file the caller wanted.
  if (!dir) return store_error(kNoLocalDataDir, store);
  // Missing parents are created too, so this also works on a first launch; 0700 limits the folder
  // to its owner where POSIX modes apply.
  auto made = files.make_dirs(*dir, 0700);
  if (!made) return store_error(os_error_detail(made.error()), store);
  return std::move(dir).value();
}

Result<fs::path> credentials_path(platform::FileSystem& files) {
  auto dir = key_store_dir(files);
  if (!dir) return dir.error();
  return *dir / "credentials.json";
}

Result<fs::path> session_path(platform::FileSystem& files) {
  // Passing SessionFile makes a folder failure read as a session-file error, not a key-store one.
  auto dir = key_store_dir(files, StoreName::SessionFile);
  if (!dir) return dir.error();
  return *dir / "session.json";
}

Result<StoreRead<CredentialStore>> read_key_store(platform::FileSystem& files, const fs::path& path) {
  return read_record<CredentialStore>(files, path, kKeys, &decode_credential_store);
}

Result<CredentialStore> load_key_store(platform::FileSystem& files, const fs::path& path) {
  auto read = read_key_store(files, path);
  if (!read) return read.error();
  // A clean read, including no file, is returned as is; only a corrupt one is logged, set aside
  // and replaced by an empty store.
  if (!read->corrupt) return std::move(read->record);
  log::error(log::kCredentials, "Key store is corrupt, starting fresh: {}", *read->corrupt);
  // With the bad file moved away, the next save writes a fresh store rather than replacing the
  // unreadable content in place.
  set_aside_corrupt(files, path);
  return CredentialStore{};
}

Status save_key_store(platform::FileSystem& files, const fs::path& path, const CredentialStore& store) {
  return save_text(files, path, encode_credential_store(store), kKeys);
}

Result<StoreRead<SessionTokens>> read_session_tokens(platform::FileSystem& files, const fs::path& path) {
  return read_record<SessionTokens>(files, path, kSession, &decode_session_tokens);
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
  return save_text(files, path, encode_session_tokens(tokens), kSession);
}

// The secret never enters the summary; is_active holds only when an active id is set and equals
// this id, so an active id naming no saved key marks none active.
json credential_summary(const StoredCredential& credential, const std::optional<std::string>& active_id) {
  json out = json::object();
  out["id"] = credential.id;
  out["provider"] = credential.provider;
  out["label"] = credential.label;
  out["preview"] = credential.preview;
  out["model"] = optional_text(credential.model);
  out["base_url"] = optional_text(credential.base_url);
  out["created_at"] = credential.created_at;
  // Stays null until credentials_reveal first stamps the key.
  out["last_used_at"] = credential.last_used_at ? json(*credential.last_used_at) : json(nullptr);
  out["is_active"] = active_id.has_value() && *active_id == credential.id;
  return out;
}

}  // namespace orvane::credentials
