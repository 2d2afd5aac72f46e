/// The records of the key store (`credentials.json`) and the session file
/// (`session.json`), and the argument record of credentials_save. Field order
/// here is the order the files and replies carry them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::credentials {

/// One saved provider key.
struct StoredCredential {
  std::string id;  // "{provider}-{creation time in ns}"
  std::string provider;
  std::string label;
  std::string secret;
  std::string preview;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  uint64_t created_at = 0;
  std::optional<uint64_t> last_used_at;
};

/// The whole key store, keys in the order they were added.
struct CredentialStore {
  std::vector<StoredCredential> credentials;
  std::optional<std::string> active_id;
};

/// The hosted backend's login tokens.
struct SessionTokens {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};

/// The `input` argument of credentials_save, exactly as the page sent it.
struct CredentialInput {
  std::string provider;
  std::string label;
  std::string secret;
  std::string preview;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
};

}  // namespace orvane::credentials
