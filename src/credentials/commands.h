/// The ten key and session commands of the page's key vault and session
/// vault. All are serial router commands (one at a time, in order, off the
/// window thread); each fails with a rendered `CredentialError`
/// sentence. Only credentials_reveal and credentials_secrets answer secrets.
#pragma once

#include <optional>
#include <string>

#include "credentials/records.h"
#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::credentials {

/// Summaries of all saved keys, in stored order.
Reply credentials_list(const platform::HostSeams& seams);

/// Saves a new key, or updates the one with the same provider and label; answers its summary.
Reply credentials_save(const platform::HostSeams& seams, CredentialInput input);

/// Removes the key; the first remaining key takes over if it was active.
Reply credentials_delete(const platform::HostSeams& seams, std::string id);

/// Makes the key the active one.
Reply credentials_set_active(const platform::HostSeams& seams, std::string id);

/// Sets the key's preferred model; absent or blank clears it.
Reply credentials_set_model(const platform::HostSeams& seams, std::string id, std::optional<std::string> model);

/// Answers the key's secret and stamps its last use.
Reply credentials_reveal(const platform::HostSeams& seams, std::string id);

/// Answers every saved entry's secret (keys and tokens alike), stamping
/// nothing: the page removes each of them from any text bound for a model.
Reply credentials_secrets(const platform::HostSeams& seams);

/// Stores the hosted backend's login tokens.
Reply session_token_save(const platform::HostSeams& seams, std::string access_token,
                         std::optional<std::string> refresh_token);

/// Answers the stored login tokens (both null when there are none).
Reply session_token_load(const platform::HostSeams& seams);

/// Deletes the stored login tokens.
Reply session_token_clear(const platform::HostSeams& seams);

}  // namespace orvane::credentials

namespace orvane {

/// credentials_save's `input`: an object with snake_case keys (or an array of
/// the values in field order).
template <>
struct ArgDecoder<credentials::CredentialInput> {
  static Result<credentials::CredentialInput> decode(const json& value);
};

}  // namespace orvane
