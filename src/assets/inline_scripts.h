/// Inline-script extraction and hashing for the page's script-src: shared by the
/// build-time embedder and the tests that check what the server sends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::assets {

/// The bodies of the <script> elements without a src attribute, in document order.
std::vector<std::string_view> inline_scripts(std::string_view html);

/// "'sha256-<base64 digest>'" of `text`.
std::string csp_sha256(std::string_view text);

}  // namespace orvane::assets
