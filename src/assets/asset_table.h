/// The embedded page files: lookup with the fallback chain, Brotli decoding,
/// MIME types and the security-policy header. Independent of the web view so
/// it can be tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::assets {

/// One compiled-in file: its request path, Brotli bytes and, for HTML pages,
/// the hashes of its inline scripts ("'sha256-…'").
struct EmbeddedFile {
  std::string_view path;
  std::span<const uint8_t> brotli;
  std::span<const std::string_view> script_hashes;
};

struct AssetResponse {
  std::string path;  // the table entry that answered
  std::string mime;
  std::string body;
  std::optional<std::string> csp;  // only on HTML pages
};

/// MIME type for a request path by its extension.
std::string mime_for_path(std::string_view path);

/// Decompresses one Brotli stream; nothing on corrupt input.
std::optional<std::string> brotli_decode(std::span<const uint8_t> data);

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files) : files_(files) {}

  /// Serves a request path: exact, then ".html", then "/index.html", then the main page.
  std::optional<AssetResponse> serve(std::string_view request_path) const;

  const EmbeddedFile* find(std::string_view path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

/// The table compiled into the app.
std::span<const EmbeddedFile> embedded_files();

}  // namespace orvane::assets
