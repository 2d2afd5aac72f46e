// The three session-token commands through the real router: the token rules at
// their limits, the file they write, and corrupt or oversized session files.
#include <gtest/gtest.h>

#include <vector>

#include "core/unicode.h"
#include "support/store_files.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::call;
using testing::logged;
using testing::mode_of;
using testing::ojson;
using testing::read_bytes;
using testing::reply_of;
using testing::TempHome;
using testing::utf8;
using testing::write_bytes;

const std::string kStoreError = "Could not access the session file: ";

ojson tokens(const ojson& access, std::optional<ojson> refresh = std::nullopt) {
  ojson out = ojson::object();
  out["accessToken"] = access;
  if (refresh) out["refreshToken"] = *refresh;
  return out;
}

fs::path session_file(const TempHome& home) { return home.app_data() / "session.json"; }

std::string session_text(const std::string& access, const std::optional<std::string>& refresh) {
  return "{\n  \"access_token\": \"" + access + "\",\n  \"refresh_token\": " +
         (refresh ? "\"" + *refresh + "\"" : std::string("null")) + "\n}";
}

TEST(SessionTokenSave, RefusesBadTokensBeforeWriting) {
  TempHome home;
  const std::string long_access(8193, 'a');
  const std::string long_in_bytes = std::string(8191, 'r') + utf8(0xE9);  // 8,192 characters, 8,193 bytes
  struct Case {
    const char* what;
    ojson call_args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty access token", tokens(""), "An access token is required"},
      {"access token of Unicode spaces", tokens(utf8(0x3000) + " " + utf8(0x2029)), "An access token is required"},
      {"8,193-byte access token", tokens(long_access), "Access token is too long to be valid"},
      {"space inside", tokens("abc def"), "Access token contains whitespace"},
      {"leading no-break space", tokens(utf8(0xA0) + "abc"), "Access token contains whitespace"},
      {"8,193-byte refresh token", tokens("abc", long_in_bytes), "Refresh token is too long to be valid"},
      {"refresh token with a line separator", tokens("abc", "r" + utf8(0x2028) + "t"),
       "Refresh token contains whitespace"},
      {"access token reported first", tokens(long_access, long_access), "Access token is too long to be valid"},
      {"length before white space", tokens("abc", long_in_bytes + " "), "Refresh token is too long to be valid"},
      {"missing access token", ojson::object(),
       "invalid args `accessToken` for command `session_token_save`: command session_token_save missing required key "
       "accessToken"},
      {"numeric refresh token", tokens("abc", 5),
       "invalid args `refreshToken` for command `session_token_save`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = call("session_token_save", c.call_args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, c.message);
  }
  EXPECT_FALSE(fs::exists(session_file(home)));
}

TEST(SessionTokenSave, RefusesEveryUnicodeWhiteSpaceInEitherToken) {
  TempHome home;
  int checked = 0;
  for (char32_t c = 0; c <= 0x3000; ++c) {
    if (!is_unicode_white_space(c)) continue;
    ++checked;
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_EQ(call("session_token_save", tokens("a" + utf8(c) + "b")).out, "Access token contains whitespace");
    EXPECT_EQ(call("session_token_save", tokens("ab", "r" + utf8(c))).out, "Refresh token contains whitespace");
  }
  EXPECT_EQ(checked, 25);
  EXPECT_FALSE(fs::exists(session_file(home)));
}

TEST(SessionTokenSave, WritesTheTokensAndAnEmptyRefreshTokenAsNull) {
  TempHome home;
  struct Case {
    const char* what;
    ojson call_args;
    std::optional<std::string> stored_refresh;
  };
  const std::vector<Case> cases = {
      {"both tokens", tokens("acc.1", "ref.1"), "ref.1"},
      {"empty refresh token", tokens("acc.2", ""), std::nullopt},
      {"null refresh token", tokens("acc.3", nullptr), std::nullopt},
      {"absent refresh token", tokens("acc.4"), std::nullopt},
  };
  testing::UmaskScope open_umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reply_of(call("session_token_save", c.call_args)), nullptr);
    const std::string access = c.call_args["accessToken"];
    EXPECT_EQ(read_bytes(session_file(home)), session_text(access, c.stored_refresh));
    EXPECT_EQ(mode_of(session_file(home)), 0600);
    ojson loaded = reply_of(call("session_token_load"));
    EXPECT_EQ(loaded.dump(), ojson::parse(session_text(access, c.stored_refresh)).dump());
  }
  EXPECT_EQ(mode_of(home.app_data()), 0700);
  EXPECT_EQ(mode_of(home.app_data() / "session.json.lock"), 0600);
  EXPECT_FALSE(fs::exists(home.app_data() / "session.json.tmp"));
}

TEST(SessionTokenSave, AcceptsTokensOfExactly8192Bytes) {
  TempHome home;
  const std::string access = std::string(8190, 'a') + utf8(0xE9);
  const std::string refresh(8192, 'r');
  ASSERT_EQ(access.size(), 8192u);
  EXPECT_EQ(reply_of(call("session_token_save", tokens(access, refresh))), nullptr);
  auto loaded = reply_of(call("session_token_load"));
  EXPECT_EQ(loaded["access_token"], access);
  EXPECT_EQ(loaded["refresh_token"], refresh);
}

TEST(SessionTokenLoadAndClear, WorkWithoutAFile) {
  TempHome home;
  EXPECT_EQ(call("session_token_load").out, R"({"access_token":null,"refresh_token":null})");
  EXPECT_EQ(reply_of(call("session_token_clear")), nullptr);
  EXPECT_TRUE(fs::is_empty(home.app_data())) << "no file, not even a lock, for nothing stored";

  reply_of(call("session_token_save", tokens("acc", "ref")));
  EXPECT_EQ(reply_of(call("session_token_clear")), nullptr);
  EXPECT_FALSE(fs::exists(session_file(home)));
  EXPECT_EQ(call("session_token_load").out, R"({"access_token":null,"refresh_token":null})");

  // A session "file" that cannot be deleted is a store error.
  fs::create_directories(session_file(home) / "inside");
  auto stuck = call("session_token_clear");
  EXPECT_EQ(stuck.exit_code, 1);
  EXPECT_EQ(stuck.out, kStoreError + "Is a directory (os error 21)");
}

TEST(SessionFile, CorruptFilesAreSetAsideWithoutLoggingTheirContent) {
  TempHome home;
  const std::vector<std::string> contents = {
      "",
      "{",
      R"({"access_token":"SECRET","access_token":"SECRET2"})",
      R"({"access_token":"SECRET","refresh_token":7})",
      R"({"access_token":"SECRET"} trailing)",
      R"({"access_token":"SECRET)",
      R"(["SECRET",null,null])",
      "{\"access_token\":\"SECRET\xFF\"}",
  };
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    write_bytes(session_file(home), content, 0644);
    auto result = call("session_token_load");
    EXPECT_EQ(result.out, R"({"access_token":null,"refresh_token":null})");
    EXPECT_TRUE(logged(result.err, "ERROR", "Session file is corrupt, starting fresh: ")) << result.err;
    EXPECT_EQ(result.err.find("SECRET"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(session_file(home)));
    EXPECT_EQ(read_bytes(home.app_data() / "session.json.corrupt"), content);
    EXPECT_EQ(mode_of(home.app_data() / "session.json.corrupt"), 0600);
  }
  // Accepted forms: array, missing keys, unknown keys.
  for (const auto& [content, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"(["a",null])", R"({"access_token":"a","refresh_token":null})"},
           {"{}", R"({"access_token":null,"refresh_token":null})"},
           {R"({"user":{"id":1},"refresh_token":"r"})", R"({"access_token":null,"refresh_token":"r"})"}}) {
    write_bytes(session_file(home), content, 0600);
    EXPECT_EQ(call("session_token_load").out, expected);
  }
}

TEST(SessionFile, OversizedFilesAreSetAsideAndSavesReplaceThem) {
  TempHome home;
  const std::string valid = R"({"access_token":"a","refresh_token":null})";
  const std::string too_large = valid + std::string(524'289 - valid.size(), '\n');
  write_bytes(session_file(home), too_large, 0600);
  auto result = call("session_token_load");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, R"({"access_token":null,"refresh_token":null})");
  EXPECT_TRUE(logged(result.err, "ERROR", "Session file is corrupt, starting fresh: the session file is implausibly large"))
      << result.err;
  EXPECT_FALSE(fs::exists(session_file(home)));
  EXPECT_EQ(read_bytes(home.app_data() / "session.json.corrupt"), too_large);

  write_bytes(session_file(home), valid + std::string(524'288 - valid.size(), '\n'), 0600);
  EXPECT_EQ(call("session_token_load").out, R"({"access_token":"a","refresh_token":null})");
  // Saving does not read the old file, so it replaces even an oversized one.
  write_bytes(session_file(home), too_large, 0600);
  reply_of(call("session_token_save", tokens("b")));
  EXPECT_EQ(read_bytes(session_file(home)), session_text("b", std::nullopt));
}

}  // namespace
}  // namespace orvane
