/*
 * Turns each error kind into the sentence the page shows; only Store and Invalid use the detail,
 * and only Store names a file.
 */
#include "credentials/credential_error.h"

#include <spdlog/fmt/fmt.h>

namespace orvane::credentials {

std::string render_credential_error(CredentialErrorKind kind, const std::string& detail, StoreName store) {
  switch (kind) {
    case CredentialErrorKind::Store:
      return (store == StoreName::SessionFile ? "Could not access the session file: " : "Could not access the key store: ") +
             detail;
    case CredentialErrorKind::NotFound: return "That key is no longer saved";
    case CredentialErrorKind::Invalid: return detail;
    case CredentialErrorKind::Limit:
      return fmt::format("You have reached the limit of {} saved keys. Delete one first.", kMaxSavedKeys);
  }
  // Reached only by a value outside the four named kinds; the detail is then returned unchanged.
  return detail;
}

}  // namespace orvane::credentials
