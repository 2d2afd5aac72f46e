/// The key store (`credentials.json`) and the session file (`session.json`) in
/// the app-data folder: where they live, how they are read and written, and the
/// page's view of one key.
///
/// Nothing is cached: each call reads or rewrites the whole file. The read,
/// load and save routines take no lock themselves; a read-modify-write holds
/// the store's `StoreLock` across both (see commands.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "credentials/credential_error.h"
#include "credentials/records.h"
#include "platform/file_system.h"
#include "router/args.h"

namespace orvane::credentials {

/// The app-data folder, created with missing parents (0700); otherwise a Store
/// error naming `store`, the file the caller is after.
Result<std::filesystem::path> key_store_dir(platform::FileSystem& files, StoreName store = StoreName::KeyStore);

/// `key_store_dir()` joined with "credentials.json".
Result<std::filesystem::path> credentials_path(platform::FileSystem& files);

/// `key_store_dir()` joined with "session.json".
Result<std::filesystem::path> session_path(platform::FileSystem& files);

/// A store file read without changing anything on disk: its record (empty when
/// there is no file), or the parser's reason when the file cannot be parsed.
template <class Record>
struct StoreRead {
  Record record;
  std::optional<std::string> corrupt;
};

/// Reads the key store at `path` and changes nothing. Unreadable: a Store
/// error. Content over the size limit or not UTF-8 text counts as unparsable.
Result<StoreRead<CredentialStore>> read_key_store(platform::FileSystem& files, const std::filesystem::path& path);

/// Reads the key store at `path`. No file: an empty store. A file that cannot
/// be parsed (or is too large to read) is logged, set aside as ".json.corrupt"
/// and read as empty. Unreadable: a Store error, the file left in place.
Result<CredentialStore> load_key_store(platform::FileSystem& files, const std::filesystem::path& path);

/// Rewrites the key store at `path` atomically. A store whose file would be
/// too large to read back is refused (an Invalid error) and nothing is written.
Status save_key_store(platform::FileSystem& files, const std::filesystem::path& path, const CredentialStore& store);

/// Reads the session file at `path` and changes nothing, as `read_key_store`.
Result<StoreRead<SessionTokens>> read_session_tokens(platform::FileSystem& files, const std::filesystem::path& path);

/// Reads the session file at `path` by the same rules as `load_key_store`.
Result<SessionTokens> load_session_tokens(platform::FileSystem& files, const std::filesystem::path& path);

/// Rewrites the session file at `path` atomically.
Status save_session_tokens(platform::FileSystem& files, const std::filesystem::path& path,
                           const SessionTokens& tokens);

/// What the page sees of one key: everything but the secret, plus is_active.
json credential_summary(const StoredCredential& credential, const std::optional<std::string>& active_id);

}  // namespace orvane::credentials
