// The page as compiled into the app: every inline script it serves is allowed
// by the security policy served with it. Its own binary, since only this test
// needs the page linked in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "assets/asset_table.h"
#include "assets/inline_scripts.h"

namespace orvane::assets {
namespace {

TEST(EmbeddedPage, HashesMatchTheServedInlineScripts) {
  AssetTable table(embedded_files());
  for (const char* page : {"/index.html", "/404.html"}) {
    auto response = table.serve(page);
    ASSERT_TRUE(response) << page;
    auto scripts = inline_scripts(response->body);
    ASSERT_FALSE(scripts.empty()) << page;
    // The theme script in the head must be among them, or the first paint ignores the stored theme.
    EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(),
                            [](std::string_view s) { return s.find("orvane-theme") != std::string_view::npos; }))
        << page;
    for (auto script : scripts) {
      EXPECT_NE(response->csp->find(csp_sha256(script)), std::string::npos) << page;
    }
  }
  ASSERT_TRUE(table.find("/index.txt"));
  EXPECT_EQ(table.serve("/index.html")->body.find("Orvane Bot") != std::string::npos, true);
}

}  // namespace
}  // namespace orvane::assets
