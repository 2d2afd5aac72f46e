// Finding a page's inline scripts and hashing them for script-src, the same
// way at build time and in the tests.
#include "assets/inline_scripts.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace orvane::assets {
namespace {
// Returns the offset of the first case-insensitive match of `needle` at or after `from`, or npos.
// `from` is clamped to the text size, so a start past the end finds nothing instead of forming an
// out-of-range iterator.
size_t find_ci(std::string_view text, std::string_view needle, size_t from) {
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                        needle.begin(), needle.end(), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                        });
  return it == text.end() ? std::string_view::npos : static_cast<size_t>(it - text.begin());
}

// "src" counts only when it starts a word (first character, or after whitespace) and is followed
// by '=' after optional whitespace. So "data-src=x" and a bare "src" with no value do not mark the
// script as external.
bool has_src_attribute(std::string_view attributes) {
  for (size_t pos = find_ci(attributes, "src", 0); pos != std::string_view::npos; pos = find_ci(attributes, "src", pos + 3)) {
    bool word_start = pos == 0 || std::isspace(static_cast<unsigned char>(attributes[pos - 1]));
    size_t after = pos + 3;
    while (after < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[after]))) ++after;
    if (word_start && after < attributes.size() && attributes[after] == '=') return true;
  }
  return false;
}
}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  size_t pos = 0;
  // The attributes are the text between the 7 characters of "<script" and the first '>'. The body
  // runs up to the next "</script". Scanning stops at the first tag or element left unclosed, and
  // resumes after the 8 characters of "</script".
  while ((pos = find_ci(html, "<script", pos)) != std::string_view::npos) {
    size_t tag_end = html.find('>', pos);
    if (tag_end == std::string_view::npos) break;
    std::string_view attributes = html.substr(pos + 7, tag_end - pos - 7);
    size_t close = find_ci(html, "</script", tag_end + 1);
    if (close == std::string_view::npos) break;
    if (!has_src_attribute(attributes)) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 8;
  }
  return scripts;
}

std::string csp_sha256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // The base64 of the 32-byte digest is 44 characters plus the terminating NUL, which fits in 64
  // bytes. The returned length does not count the NUL.
  unsigned char encoded[64];
  int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(length)) + "'";
}

}  // namespace orvane::assets
