// The rules the page shares with the host, read from the case files in
// tests/contract/ that the page's tests read too: the Unicode White_Space set
// with trimming, the consent token the host accepts for a planned command, and
// the addresses the page may connect to (its providers among them).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "config/config.h"
#include "core/unicode.h"
#include "support/test_env.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

json read_cases(const std::string& file) {
  std::ifstream in(fs::path(ORVANE_SOURCE_DIR) / "tests" / "contract" / file);
  EXPECT_TRUE(in) << file;
  return json::parse(in);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(Contract, WhiteSpaceSetIsTheSharedOne) {
  const json cases = read_cases("white_space.json");
  std::set<char32_t> members;
  for (const auto& cp : cases["white_space"]) members.insert(cp.get<char32_t>());
  ASSERT_FALSE(members.empty());
  // The whole Basic Multilingual Plane and a little beyond, both ways.
  for (char32_t cp = 0; cp < 0x20000; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    EXPECT_EQ(is_unicode_white_space(cp), members.count(cp) == 1) << std::hex << "U+" << static_cast<uint32_t>(cp);
  }
  for (const auto& cp : cases["not_white_space"]) EXPECT_FALSE(is_unicode_white_space(cp.get<char32_t>())) << cp;
}

TEST(Contract, TrimmingIsTheSharedOne) {
  const json cases = read_cases("white_space.json");
  ASSERT_FALSE(cases["trim"].empty());
  for (const auto& c : cases["trim"]) {
    EXPECT_EQ(trim_unicode(c["input"].get<std::string>()), c["trimmed"].get<std::string>()) << c["name"];
  }
}

// Sends each planned command and folder as the page does (trimmed) with the page's token:
// the host runs it; the same token with one more character is refused.
TEST(Contract, ConsentTokensTheHostAccepts) {
  testing::TempHome home;
  fs::create_directories(home.home() / "Desktop" / "site");
  fs::create_directories(home.home() / "Documents");
  fs::create_directories(home.app_data() / "workspaces" / "chat-abc");
  const json cases = read_cases("consent_token.json");
  ASSERT_FALSE(cases["cases"].empty());
  for (const auto& c : cases["cases"]) {
    const std::string name = c["name"];
    const std::string token = replace_all(c["token"], "{home}", home.home().string());
    const std::string command = c["command"];
    // The page sends the command trimmed; the host holds any road to one rule,
    // so the same token fits the command as the case writes it too.
    for (const std::string& sent : {std::string(trim_unicode(command)), command}) {
      json args = {{"command", sent}};
      if (c.contains("cwd")) {
        args["workingDirectory"] = std::string(trim_unicode(replace_all(c["cwd"], "{home}", home.home().string())));
      }

      args["consentToken"] = token;
      auto accepted = testing::run_invoke("run_shell_command", args.dump());
      EXPECT_EQ(accepted.exit_code, 0) << name << " ('" << sent << "'): " << accepted.out;

      args["consentToken"] = token + " ";
      auto refused = testing::run_invoke("run_shell_command", args.dump());
      EXPECT_EQ(refused.exit_code, 1) << name << " ('" << sent << "'): " << refused.out;
    }
  }
}

// The sources of the policy's connect-src directive, in order.
std::vector<std::string> connect_sources(const std::string& policy) {
  const std::string directive = "connect-src ";
  size_t start = policy.find(directive);
  EXPECT_NE(start, std::string::npos) << policy;
  if (start == std::string::npos) return {};
  start += directive.size();
  std::istringstream words(policy.substr(start, policy.find(';', start) - start));
  std::vector<std::string> sources;
  for (std::string word; words >> word;) sources.push_back(word);
  return sources;
}

// A provider added to the page's table must be admitted here too: the page
// cannot reach an address the policy leaves out.
TEST(Contract, ConnectSourcesAreTheSharedOnes) {
  const json table = read_cases("connect_sources.json");
  const std::string backend(config::backend_origin());
  const std::string backend_socket = "wss" + backend.substr(backend.find("://"));
  std::vector<std::string> expected;
  for (const auto& row : table["connect_src"]) {
    std::string source = row["source"];
    source = replace_all(source, "{backend_socket}", backend_socket);
    source = replace_all(source, "{backend}", backend);
    source = replace_all(source, "{product_api}", std::string(config::product_api_origin()));
    expected.push_back(source);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(connect_sources(config::content_security_policy({"'sha256-x'"})), expected);
}

}  // namespace
}  // namespace orvane
