// The asset server's lookup, fallback chain, MIME types and security policy,
// over a small fixture table (the real page: embedded_page_test.cpp).
#include "assets/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "assets/inline_scripts.h"
#include "config/config.h"

namespace orvane::assets {
namespace {

// Compresses a fixture body with the Brotli encoder so each table entry holds the stored form that
// `serve` must decode. The buffer starts at the encoder's worst-case bound plus a margin, the
// encoder writes the bytes it actually used back into `size`, and the vector is trimmed to that
// length.
std::vector<uint8_t> pack(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

// Seven entries over one shared hash list. `bodies` owns the compressed bytes and each
// `EmbeddedFile` refers to one of them, so `bodies` has to live as long as `files` is used.
struct Fixture {
  std::vector<std::vector<uint8_t>> bodies;
  std::vector<EmbeddedFile> files;
  std::string_view hashes[1] = {"'sha256-abc'"};
  Fixture() {
    const std::pair<const char*, const char*> content[] = {
        {"/index.html", "<main>home</main>"}, {"/404.html", "<p>missing</p>"},  {"/docs.html", "docs"},
        {"/guide/index.html", "guide"},       {"/pdf.worker.min.mjs", "worker"}, {"/_next/static/css/a.css", "css"},
        {"/_next/static/media/i.woff2", "font"}};
    // Reserving the full count up front keeps the outer vector from reallocating while entries
    // that refer to its elements are being added.
    bodies.reserve(std::size(content));
    for (const auto& [path, text] : content) {
      bodies.push_back(pack(text));
      bool html = std::string_view(path).ends_with(".html");
      // Only `.html` entries get the one-element hash list; every other entry gets an empty span,
      // which is what leaves non-HTML responses without a policy.
      files.push_back({path, bodies.back(), html ? std::span<const std::string_view>(hashes) : std::span<const std::string_view>()});
    }
  }
};

// Each pair is a request and the entry it should resolve to: an exact path, the `.html` suffix
// added, a folder's `index.html` with or without the trailing slash, and an unknown path falling
// back to the home page rather than to the 404 page. `/404` itself resolves only through the
// suffix rule.
TEST(AssetTable, FallbackChain) {
  Fixture f;
  AssetTable table(f.files);
  const std::pair<const char*, const char*> cases[] = {
      {"/docs.html", "/docs.html"}, {"/docs", "/docs.html"},   {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"}, {"/", "/index.html"},  {"/no/such/thing", "/index.html"},
      {"/404", "/404.html"},
  };
  for (const auto& [request, served] : cases) {
    auto response = table.serve(request);
    ASSERT_TRUE(response) << request;
    EXPECT_EQ(response->path, served) << request;
  }
  // The body comes back decompressed, not as the stored Brotli bytes.
  EXPECT_EQ(table.serve("/docs")->body, "docs");
}

TEST(AssetTable, MimeTypesAndPolicyOnlyOnHtml) {
  Fixture f;
  AssetTable table(f.files);
  auto page = table.serve("/index.html");
  EXPECT_EQ(page->mime, "text/html");
  ASSERT_TRUE(page->csp);
  // The policy is built from the entry's own hashes, so the fixture's single hash follows `'self'`
  // directly in `script-src`.
  EXPECT_NE(page->csp->find("script-src 'self' 'sha256-abc'; "), std::string::npos);
  auto worker = table.serve("/pdf.worker.min.mjs");
  EXPECT_EQ(worker->mime, "text/javascript");
  EXPECT_FALSE(worker->csp);
  EXPECT_EQ(table.serve("/_next/static/css/a.css")->mime, "text/css");
  EXPECT_EQ(table.serve("/_next/static/media/i.woff2")->mime, "font/woff2");
  // `mime_for_path` is checked directly. A known extension maps to its type, and a last segment
  // without an extension gets the generic binary type even when an earlier folder name contains a
  // dot.
  EXPECT_EQ(mime_for_path("/index.txt"), "text/plain");
  EXPECT_EQ(mime_for_path("/a.v1/blob"), "application/octet-stream");
}

// Splits the policy on "; " and keeps the text before the first space of each directive, so this
// test pins the directive names and their order and checks the values separately below.
TEST(AssetTable, PolicyHasTheTenDirectivesInOrder) {
  std::string policy = config::content_security_policy({"'sha256-x'"});
  std::vector<std::string> names;
  size_t start = 0;
  while (start < policy.size()) {
    size_t end = policy.find("; ", start);
    std::string directive = policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
    names.push_back(directive.substr(0, directive.find(' ')));
    // With no separator left the loop jumps to the end; otherwise it skips the two bytes of the
    // separator.
    start = end == std::string::npos ? policy.size() : end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "connect-src", "font-src",
                                             "object-src", "base-uri", "form-action", "frame-ancestors"}));
  EXPECT_NE(policy.find("connect-src 'self' " + std::string(config::backend_origin()) + " wss://"), std::string::npos);
  EXPECT_NE(policy.find(" http://localhost:* http://127.0.0.1:* https://*.openai.com https://*.anthropic.com "),
            std::string::npos);
  EXPECT_NE(policy.find(" wss://localhost:* ws://localhost:* ws://127.0.0.1:*; font-src"), std::string::npos);
}

// Bytes that cannot be decoded make `serve` return nothing instead of an entry with a broken body.
TEST(AssetTable, CorruptEntryIsNotServed) {
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  EmbeddedFile files[] = {{"/index.html", junk, {}}};
  EXPECT_FALSE(AssetTable(files).serve("/index.html"));
}

// Only script elements without a `src` attribute count as inline. The tag name is matched without
// regard to case, and `data-src` is not taken for `src`.
TEST(InlineScripts, FindsOnlyInlineBodies) {
  auto scripts = inline_scripts(R"(<script src="/a.js" async></script><SCRIPT>one()</SCRIPT><script id="x">two</script>)"
                                R"(<script data-src="y">three</script>)");
  EXPECT_EQ(scripts, (std::vector<std::string_view>{"one()", "two", "three"}));
  // Known vector: SHA-256 of the empty string.
  EXPECT_EQ(csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace orvane::assets
