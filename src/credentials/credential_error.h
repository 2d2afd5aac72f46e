/// The one error type of the key and session commands, rendered as the
/// sentence the page shows.
#pragma once

#include <string>

#include "core/result.h"

namespace orvane::credentials {

/// Most keys the store holds.
inline constexpr size_t kMaxSavedKeys = 50;

enum class CredentialErrorKind { Store, NotFound, Invalid, Limit };

/// The file a Store error is about; its sentence names it.
enum class StoreName { KeyStore, SessionFile };

/// Renders an error as its sentence; `detail` is the Store detail or the
/// Invalid message, unused by the other kinds.
std::string render_credential_error(CredentialErrorKind kind, const std::string& detail = {},
                                    StoreName store = StoreName::KeyStore);

/// The file layer failed; `detail` is the OS error text or a fixed detail.
inline Error store_error(const std::string& detail, StoreName store = StoreName::KeyStore) {
  return Error{render_credential_error(CredentialErrorKind::Store, detail, store)};
}
/// No key has the id asked for.
inline Error not_found_error() { return Error{render_credential_error(CredentialErrorKind::NotFound)}; }
/// A validation sentence, shown unchanged.
inline Error invalid_error(const std::string& message) {
  return Error{render_credential_error(CredentialErrorKind::Invalid, message)};
}
/// The store already holds `kMaxSavedKeys` keys.
inline Error limit_error() { return Error{render_credential_error(CredentialErrorKind::Limit)}; }

}  // namespace orvane::credentials
