// Serving the embedded page: path lookup with its fallbacks, Brotli decoding
// on the way out, MIME types and each HTML page's security-policy header.
#include "assets/asset_table.h"

#include <brotli/decode.h>

#include "config/config.h"

namespace orvane::assets {

std::string mime_for_path(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html"},         {"htm", "text/html"},        {"js", "text/javascript"},
      {"mjs", "text/javascript"},    {"css", "text/css"},         {"json", "application/json"},
      {"map", "application/json"},   {"txt", "text/plain"},       {"svg", "image/svg+xml"},
      {"png", "image/png"},          {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},          {"webp", "image/webp"},      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},       {"woff", "font/woff"},       {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},  {"pdf", "application/pdf"},  {"xml", "application/xml"},
  };
  for (const auto& [name, type] : types) {
    if (ext == name) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decode(std::span<const uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  size_t available_in = data.size();
  const uint8_t* next_in = data.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buffer[65536];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

const EmbeddedFile* AssetTable::find(std::string_view path) const {
  for (const auto& file : files_) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::optional<AssetResponse> AssetTable::serve(std::string_view request_path) const {
  std::string path(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  const EmbeddedFile* file = find(path);
  if (file == nullptr) file = find(path + ".html");
  if (file == nullptr) file = find((path.back() == '/' ? path.substr(0, path.size() - 1) : path) + "/index.html");
  if (file == nullptr) file = find("/index.html");
  if (file == nullptr) return std::nullopt;

  auto body = brotli_decode(file->brotli);
  if (!body) return std::nullopt;
  AssetResponse response{std::string(file->path), mime_for_path(file->path), std::move(*body), std::nullopt};
  if (response.mime == "text/html") {
    std::vector<std::string> hashes(file->script_hashes.begin(), file->script_hashes.end());
    response.csp = config::content_security_policy(hashes);
  }
  return response;
}

}  // namespace orvane::assets
