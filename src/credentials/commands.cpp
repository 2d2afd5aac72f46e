// The key and session commands: checks of what the page sends, then one
// read-change-write of the store under its lock.
#include "credentials/commands.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/log.h"
#include "core/unicode.h"
#include "core/utf8_text.h"
#include "credentials/credential_error.h"
#include "credentials/key_store.h"
#include "credentials/store_file.h"
#include "credentials/store_json.h"
#include "platform/clock.h"

namespace orvane {

Result<credentials::CredentialInput> ArgDecoder<credentials::CredentialInput>::decode(const json& value) {
  return credentials::decode_credential_input(value);
}

namespace credentials {
namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxSecretBytes = 1024;
constexpr size_t kMaxTokenBytes = 8192;
// Room for any real provider id, name and masked key, and together far below
// the size the reader accepts, even at the 50-key limit.
constexpr size_t kMaxProviderChars = 64;
constexpr size_t kMaxLabelChars = 200;
constexpr size_t kMaxPreviewChars = 64;

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// The first word of a text without white space is the whole text.
bool contains_white_space(std::string_view text) { return first_word(text).size() != text.size(); }

// One store file, locked until the command answers, so a second running
// instance cannot interleave its own read-modify-write.
struct LockedStore {
  fs::path path;
  StoreLock lock;
};

Result<LockedStore> lock_store(platform::FileSystem& files, Result<fs::path> (*resolve)(platform::FileSystem&),
                               StoreName store) {
  auto path = resolve(files);
  if (!path) return path.error();
  auto lock = StoreLock::acquire(files, *path);
  if (!lock) return store_error(lock.error().message, store);
  remove_stale_temporary(files, *path);
  return LockedStore{std::move(path).value(), std::move(lock).value()};
}

// The key store, loaded under its lock for one read-modify-write.
struct OpenKeyStore {
  platform::FileSystem* files;
  LockedStore file;
  CredentialStore store;
  Status save() const { return save_key_store(*files, file.path, store); }
};

Result<OpenKeyStore> open_key_store(platform::FileSystem& files) {
  auto file = lock_store(files, &credentials_path, StoreName::KeyStore);
  if (!file) return file.error();
  auto store = load_key_store(files, file->path);
  if (!store) return store.error();
  return OpenKeyStore{&files, std::move(file).value(), std::move(store).value()};
}

// A read for a command that changes nothing. It takes no lock, so it creates
// no lock file: every save replaces the store by rename, so a reader sees one
// whole version. Setting a corrupt file aside is a change, so that is done
// under the lock on a fresh read, never to a file another instance just saved.
// A temporary copy beside the store (normally one a killed writer left; the
// page reads both stores when it starts) is removed under the lock too.
template <class Record>
Result<Record> read_without_lock(platform::FileSystem& files, Result<fs::path> (*resolve)(platform::FileSystem&),
                                 StoreName store, Result<StoreRead<Record>> (*read)(platform::FileSystem&, const fs::path&),
                                 Result<Record> (*load)(platform::FileSystem&, const fs::path&)) {
  auto path = resolve(files);
  if (!path) return path.error();
  if (has_temporary(files, *path)) {
    auto file = lock_store(files, resolve, store);
    if (!file) return file.error();
    return load(files, file->path);
  }
  auto quick = read(files, *path);
  if (!quick) return quick.error();
  if (!quick->corrupt) return std::move(quick->record);
  auto file = lock_store(files, resolve, store);
  if (!file) return file.error();
  return load(files, file->path);
}

std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::vector<StoredCredential>::iterator find_id(CredentialStore& store, const std::string& id) {
  return std::find_if(store.credentials.begin(), store.credentials.end(),
                      [&](const StoredCredential& c) { return c.id == id; });
}

// "{provider}-{ns}". Deletion goes by id, so two keys saved within one clock
// tick (or after the clock stepped back) must still get different ids.
std::string new_key_id(const std::string& provider, CredentialStore& store) {
  for (unsigned __int128 ns = platform::now_ns();; ++ns) {
    std::string id = provider + "-" + decimal(ns);
    if (find_id(store, id) == store.credentials.end()) return id;
  }
}

Status check_token(std::string_view name, const std::string& token) {
  if (token.size() > kMaxTokenBytes) return invalid_error(std::string(name) + " is too long to be valid");
  if (contains_white_space(token)) return invalid_error(std::string(name) + " contains whitespace");
  return ok_status();
}
}  // namespace

Reply credentials_list(const platform::HostSeams& seams) {
  platform::FileSystem& files = *seams.files;
  auto store = read_without_lock<CredentialStore>(files, &credentials_path, StoreName::KeyStore, &read_key_store,
                                                 &load_key_store);
  if (!store) return store.error();
  json out = json::array();
  for (const auto& credential : store->credentials) out.push_back(credential_summary(credential, store->active_id));
  return out;
}

Reply credentials_save(const platform::HostSeams& seams, CredentialInput input) {
  platform::FileSystem& files = *seams.files;
  if (is_blank(input.provider)) return invalid_error("A provider is required");
  if (is_blank(input.label)) return invalid_error("A label is required");
  if (utf8_char_count(input.provider) > kMaxProviderChars) {
    return invalid_error("A provider name can have at most " + std::to_string(kMaxProviderChars) + " characters.");
  }
  if (utf8_char_count(input.label) > kMaxLabelChars) {
    return invalid_error("A label can have at most " + std::to_string(kMaxLabelChars) + " characters.");
  }
  if (utf8_char_count(input.preview) > kMaxPreviewChars) {
    return invalid_error("A key preview can have at most " + std::to_string(kMaxPreviewChars) + " characters.");
  }
  if (input.secret.size() > kMaxSecretBytes) return invalid_error("That key is too long to be valid");
  if (contains_white_space(input.secret)) {
    return invalid_error("That key contains whitespace. Copy just the key itself.");
  }

  auto keys = open_key_store(files);
  if (!keys) return keys.error();
  CredentialStore* store = &keys->store;

  std::string saved_id;
  auto same = std::find_if(store->credentials.begin(), store->credentials.end(), [&](const StoredCredential& c) {
    return c.provider == input.provider && c.label == input.label;
  });
  if (same != store->credentials.end()) {
    same->secret = std::move(input.secret);
    same->preview = std::move(input.preview);
    same->model = std::move(input.model);
    same->base_url = std::move(input.base_url);
    saved_id = same->id;
  } else {
    if (store->credentials.size() >= kMaxSavedKeys) return limit_error();
    StoredCredential added;
    added.id = new_key_id(input.provider, *store);
    added.provider = std::move(input.provider);
    added.label = std::move(input.label);
    added.secret = std::move(input.secret);
    added.preview = std::move(input.preview);
    added.model = std::move(input.model);
    added.base_url = std::move(input.base_url);
    added.created_at = platform::now_ms();
    saved_id = added.id;
    store->credentials.push_back(std::move(added));
  }
  // An existing active id stays, even one that names no saved key.
  if (!store->active_id) store->active_id = saved_id;

  ORVANE_TRY(keys->save());
  auto saved = find_id(*store, saved_id);
  if (saved == store->credentials.end()) return not_found_error();
  return credential_summary(*saved, store->active_id);
}

Reply credentials_delete(const platform::HostSeams& seams, std::string id) {
  platform::FileSystem& files = *seams.files;
  auto keys = open_key_store(files);
  if (!keys) return keys.error();
  CredentialStore* store = &keys->store;
  size_t removed = std::erase_if(store->credentials, [&](const StoredCredential& c) { return c.id == id; });
  if (removed == 0) return not_found_error();
  if (store->active_id == id) {
    store->active_id = store->credentials.empty() ? std::nullopt : std::optional(store->credentials.front().id);
  }
  ORVANE_TRY(keys->save());
  return json(nullptr);
}

Reply credentials_set_active(const platform::HostSeams& seams, std::string id) {
  platform::FileSystem& files = *seams.files;
  auto keys = open_key_store(files);
  if (!keys) return keys.error();
  CredentialStore* store = &keys->store;
  if (find_id(*store, id) == store->credentials.end()) return not_found_error();
  store->active_id = std::move(id);
  ORVANE_TRY(keys->save());
  return json(nullptr);
}

Reply credentials_set_model(const platform::HostSeams& seams, std::string id, std::optional<std::string> model) {
  platform::FileSystem& files = *seams.files;
  auto keys = open_key_store(files);
  if (!keys) return keys.error();
  CredentialStore* store = &keys->store;
  auto found = find_id(*store, id);
  if (found == store->credentials.end()) return not_found_error();
  found->model = model && !is_blank(*model) ? std::move(model) : std::nullopt;
  ORVANE_TRY(keys->save());
  return json(nullptr);
}

Reply credentials_reveal(const platform::HostSeams& seams, std::string id) {
  platform::FileSystem& files = *seams.files;
  auto keys = open_key_store(files);
  if (!keys) return keys.error();
  CredentialStore* store = &keys->store;
  auto found = find_id(*store, id);
  if (found == store->credentials.end()) return not_found_error();
  json secret = found->secret;
  found->last_used_at = platform::now_ms();
  // The caller needs the key more than the usage stamp.
  auto saved = keys->save();
  if (!saved) log::warn(log::kCredentials, "Could not record key usage: {}", saved.error().message);
  return secret;
}

Reply credentials_secrets(const platform::HostSeams& seams) {
  platform::FileSystem& files = *seams.files;
  auto store = read_without_lock<CredentialStore>(files, &credentials_path, StoreName::KeyStore, &read_key_store,
                                                 &load_key_store);
  if (!store) return store.error();
  json out = json::array();
  for (const auto& credential : store->credentials) out.push_back(credential.secret);
  return out;
}

Reply session_token_save(const platform::HostSeams& seams, std::string access_token,
                         std::optional<std::string> refresh_token) {
  platform::FileSystem& files = *seams.files;
  if (is_blank(access_token)) return invalid_error("An access token is required");
  std::string refresh = refresh_token.value_or("");
  ORVANE_TRY(check_token("Access token", access_token));
  ORVANE_TRY(check_token("Refresh token", refresh));

  auto file = lock_store(files, &session_path, StoreName::SessionFile);
  if (!file) return file.error();
  SessionTokens tokens{std::move(access_token), refresh.empty() ? std::nullopt : std::optional(std::move(refresh))};
  ORVANE_TRY(save_session_tokens(files, file->path, tokens));
  return json(nullptr);
}

Reply session_token_load(const platform::HostSeams& seams) {
  platform::FileSystem& files = *seams.files;
  auto tokens = read_without_lock<SessionTokens>(files, &session_path, StoreName::SessionFile, &read_session_tokens,
                                                &load_session_tokens);
  if (!tokens) return tokens.error();
  return encode_session_tokens(*tokens);
}

Reply session_token_clear(const platform::HostSeams& seams) {
  platform::FileSystem& files = *seams.files;
  // Nothing to clear: answered without the lock, so no lock file is made.
  auto path = session_path(files);
  if (!path) return path.error();
  const auto kind = files.path_kind(*path);
  if (kind == platform::PathKind::Missing && !has_temporary(files, *path)) return json(nullptr);
  auto file = lock_store(files, &session_path, StoreName::SessionFile);
  if (!file) return file.error();
  auto removed = remove_store_file(files, file->path);
  if (!removed) return store_error(removed.error().message, StoreName::SessionFile);
  return json(nullptr);
}

}  // namespace credentials
}  // namespace orvane
