/// JSON of the two stores: a strict reader and the exact writer.
///
/// The reader refuses what a lenient parser would let through (a duplicated
/// key, a byte-order mark, anything after the value) and decodes each record
/// with exact types; an object may also come as an array of its values in
/// field order. Its error texts name a reason and a place (line and column, or
/// the field path) but never the file's content: these files hold secrets and
/// the reasons go to the log. The writer produces the one file form: two-space
/// indentation, every field present (absent ones as null), no final line break.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "credentials/records.h"
#include "router/args.h"

namespace orvane::credentials {

/// Parses one JSON value; the error is a content-free reason with its line and column.
Result<json> parse_strict_json(std::string_view text);

/// Decodes a parsed key store; errors name the offending field path.
Result<CredentialStore> decode_credential_store(const json& value);

/// Decodes a parsed session file; errors name the offending field path.
Result<SessionTokens> decode_session_tokens(const json& value);

/// Decodes credentials_save's `input`; reasons describe values the way the
/// router's argument reasons do, since they go back to the caller, not to a log.
Result<CredentialInput> decode_credential_input(const json& value);

/// The record as the file holds it (keys in file order).
json encode_credential_store(const CredentialStore& store);
json encode_session_tokens(const SessionTokens& tokens);

/// The file text of an encoded store.
std::string store_file_text(const json& value);

}  // namespace orvane::credentials
