/// The host's one base64 codec: standard RFC 4648 alphabet ("+" and "/").
/// Decoding is strict so that one text has one meaning: the padded form only,
/// no white space or other characters inside, and no stray bits in the last
/// character. Callers trim the text first when outside blanks are allowed.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane {

/// `bytes` as padded standard base64.
std::string base64_encode(std::string_view bytes);

/// The bytes of padded standard base64 `text`; the error names the first fault
/// ("invalid character '#' at offset 12", ...).
Result<std::string> base64_decode(std::string_view text);

}  // namespace orvane
