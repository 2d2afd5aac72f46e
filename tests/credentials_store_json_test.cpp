// The stores' strict JSON reader and exact writer, called directly: each way a
// file is unreadable, where the reason points, and that no reason quotes the
// file (the reasons are logged and the files hold secrets).
#include <gtest/gtest.h>

#include <vector>

#include "credentials/store_json.h"

namespace orvane::credentials {
namespace {

struct Case {
  const char* what;
  std::string text;
  std::string reason;  // empty: readable
};

// Parses and decodes a key store; answers the failure reason or "".
std::string key_store_reason(const std::string& text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return parsed.error().message;
  auto store = decode_credential_store(*parsed);
  return store ? "" : store.error().message;
}

std::string session_reason(const std::string& text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return parsed.error().message;
  auto tokens = decode_session_tokens(*parsed);
  return tokens ? "" : tokens.error().message;
}

std::string key(const std::string& created_at, const std::string& extra = "") {
  return R"({"id":"SECRET-id","provider":"p","label":"l","secret":"SECRET","preview":"v","created_at":)" + created_at +
         extra + "}";
}

TEST(StoreJson, SyntaxFailuresNameAReasonAndAPlaceOnly) {
  const std::vector<Case> cases = {
      {"empty", "", "unexpected end of input at line 1 column 0"},
      {"opening brace", "{", "unexpected end of input at line 1 column 1"},
      {"cut inside text", "{\n  \"secret\": \"SECRET", "unexpected end of input at line 2 column 19"},
      {"duplicate key", "{\n  \"active_id\": \"SECRET\",\n  \"active_id\": null\n}", "duplicate key at line 3 column 13"},
      {"duplicate key deep inside", R"({"x":[{"k":"SECRET","k":1}]})", "duplicate key at line 1 column 23"},
      {"trailing word", "{}\n SECRET", "trailing characters at line 2 column 2"},
      {"second value", "[] []", "trailing characters at line 1 column 4"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "syntax error at line 1 column 1"},
      {"bare word", "SECRET", "syntax error at line 1 column 1"},
      {"unquoted key", "{SECRET: 1}", "syntax error at line 1 column 2"},
      {"control character in text", "[\"SEC\x01RET\"]", "syntax error at line 1 column 6"},
      {"number out of range", "[1e999999]", "number out of range at line 1 column 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse_strict_json(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, c.reason);
    EXPECT_EQ(parsed.error().message.find("SEC"), std::string::npos);
  }
}

TEST(StoreJson, RepeatedKeysInDifferentObjectsAreFine) {
  auto parsed = parse_strict_json(R"( [{"k":1},{"k":2,"j":{"k":3}}] )");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->dump(), R"([{"k":1},{"k":2,"j":{"k":3}}])");
}

TEST(StoreJson, KeyStoreDecodingIsExactAndNamesTheField) {
  const std::vector<Case> cases = {
      {"top-level text", R"("SECRET")", "invalid type: string, expected struct CredentialStore"},
      {"credentials an object", R"({"credentials":{"a":"SECRET"}})", "invalid type: map, expected a sequence at credentials"},
      {"credentials null", R"({"credentials":null})", "invalid type: null, expected a sequence at credentials"},
      {"negative created_at", "{\"credentials\":[" + key("1") + "," + key("-1") + "]}",
       "invalid value: integer, expected u64 at credentials[1].created_at"},
      {"fractional created_at", "{\"credentials\":[" + key("1.5") + "]}",
       "invalid type: floating point, expected u64 at credentials[0].created_at"},
      {"created_at past u64", "{\"credentials\":[" + key("18446744073709551616") + "]}",
       "invalid type: floating point, expected u64 at credentials[0].created_at"},
      {"created_at as text", "{\"credentials\":[" + key("\"SECRET\"") + "]}",
       "invalid type: string, expected u64 at credentials[0].created_at"},
      {"last_used_at as text", "{\"credentials\":[" + key("1", R"(,"last_used_at":"SECRET")") + "]}",
       "invalid type: string, expected u64 at credentials[0].last_used_at"},
      {"model a number", "{\"credentials\":[" + key("1", R"(,"model":5)") + "]}",
       "invalid type: integer, expected a string at credentials[0].model"},
      {"missing preview", R"({"credentials":[{"id":"SECRET","provider":"p","label":"l","secret":"s","created_at":1}]})",
       "missing field `preview` at credentials[0]"},
      {"key not a record", R"({"credentials":["SECRET"]})",
       "invalid type: string, expected struct StoredCredential at credentials[0]"},
      {"active_id a number", R"({"active_id":5})", "invalid type: integer, expected a string at active_id"},
      {"array form too long", R"([[],null,"SECRET"])", "invalid length 3, expected struct CredentialStore with 2 elements"},
      {"key array short of created_at", R"([[["i","p","l","SECRET","v",null,null]]])",
       "invalid length 7, expected struct StoredCredential with 9 elements at credentials[0]"},
      {"largest created_at", "{\"credentials\":[" + key("18446744073709551615") + "]}", ""},
      {"nulls for optional fields", R"({"credentials":[],"active_id":null})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason = key_store_reason(c.text);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(reason.find("SECRET"), std::string::npos);
  }
}

TEST(StoreJson, SessionDecodingIsExact) {
  const std::vector<Case> cases = {
      {"refresh token a boolean", R"({"access_token":"SECRET","refresh_token":true})",
       "invalid type: boolean, expected a string at refresh_token"},
      {"access token a list", R"({"access_token":["SECRET"]})", "invalid type: sequence, expected a string at access_token"},
      {"top-level number", "5", "invalid type: integer, expected struct SessionTokens"},
      {"array too long", R"(["a","b","SECRET"])", "invalid length 3, expected struct SessionTokens with 2 elements"},
      {"empty array", "[]", ""},
      {"unknown keys", R"({"expires":1,"access_token":"a"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(session_reason(c.text), c.reason);
  }
}

TEST(StoreJson, WritesEveryFieldInOrderAndReadsItBack) {
  CredentialStore store;
  store.credentials.push_back({"openai-1", "openai", "Work", "sk-1", "sk-...1", "gpt-4o", std::nullopt, 5, 9});
  store.credentials.push_back({"groq-2", "groq", "Home", "", "", std::nullopt, "http://127.0.0.1:1", 6, std::nullopt});
  store.active_id = "groq-2";
  const std::string text = store_file_text(encode_credential_store(store));
  EXPECT_EQ(text,
            "{\n  \"credentials\": [\n    {\n      \"id\": \"openai-1\",\n      \"provider\": \"openai\",\n"
            "      \"label\": \"Work\",\n      \"secret\": \"sk-1\",\n      \"preview\": \"sk-...1\",\n"
            "      \"model\": \"gpt-4o\",\n      \"base_url\": null,\n      \"created_at\": 5,\n"
            "      \"last_used_at\": 9\n    },\n    {\n      \"id\": \"groq-2\",\n      \"provider\": \"groq\",\n"
            "      \"label\": \"Home\",\n      \"secret\": \"\",\n      \"preview\": \"\",\n      \"model\": null,\n"
            "      \"base_url\": \"http://127.0.0.1:1\",\n      \"created_at\": 6,\n      \"last_used_at\": null\n"
            "    }\n  ],\n  \"active_id\": \"groq-2\"\n}");

  auto parsed = parse_strict_json(text);
  ASSERT_TRUE(parsed.ok());
  auto back = decode_credential_store(*parsed);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(store_file_text(encode_credential_store(*back)), text);

  EXPECT_EQ(store_file_text(encode_session_tokens(SessionTokens{})),
            "{\n  \"access_token\": null,\n  \"refresh_token\": null\n}");
}

}  // namespace
}  // namespace orvane::credentials
