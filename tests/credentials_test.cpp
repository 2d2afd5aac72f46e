// The six key commands through the real router with a throw-away data home:
// validation at its limits, update in place, the active key, usage stamps, and
// what reaches the disk (exact bytes, owner-only modes, corrupt and oversized
// files, two instances saving at once).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "core/unicode.h"
#include "support/store_files.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::call;
using testing::EnvOverrides;
using testing::InvokeResult;
using testing::logged;
using testing::mode_of;
using testing::ojson;
using testing::read_bytes;
using testing::reply_of;
using testing::TempHome;
using testing::utf8;
using testing::write_bytes;

const std::string kNotFound = "That key is no longer saved";
const std::string kStoreError = "Could not access the key store: ";
const std::string kLimit = "You have reached the limit of 50 saved keys. Delete one first.";
const std::string kWhiteSpaceInKey = "That key contains whitespace. Copy just the key itself.";

ojson key_input(const std::string& provider, const std::string& label, const std::string& secret = "sk-test") {
  ojson input = ojson::object();
  input["provider"] = provider;
  input["label"] = label;
  input["secret"] = secret;
  input["preview"] = "sk-...st";
  return input;
}

ojson with_preview(ojson input, const std::string& preview) {
  input["preview"] = preview;
  return input;
}

ojson args(const char* key, const ojson& value) {
  ojson out = ojson::object();
  out[key] = value;
  return out;
}

ojson save_key(const ojson& input) { return reply_of(call("credentials_save", args("input", input))); }

ojson list_keys() { return reply_of(call("credentials_list")); }

fs::path store_path(const TempHome& home) { return home.app_data() / "credentials.json"; }

ojson stored(const TempHome& home) { return ojson::parse(read_bytes(store_path(home))); }

// A key as the file holds it.
ojson stored_key(const std::string& id, const std::string& label) {
  ojson key = ojson::object();
  key["id"] = id;
  key["provider"] = "openai";
  key["label"] = label;
  key["secret"] = "sk-" + label;
  key["preview"] = "sk-...";
  key["model"] = nullptr;
  key["base_url"] = nullptr;
  key["created_at"] = 1700000000000ULL;
  key["last_used_at"] = nullptr;
  return key;
}

std::string store_text(const std::vector<ojson>& keys, const ojson& active_id) {
  ojson store = ojson::object();
  store["credentials"] = keys;
  store["active_id"] = active_id;
  return store.dump(2);
}

uint64_t wall_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Every White_Space code point, from the shared routine the commands use.
std::vector<char32_t> white_space_code_points() {
  std::vector<char32_t> out;
  for (char32_t c = 0; c <= 0x3000; ++c) {
    if (is_unicode_white_space(c)) out.push_back(c);
  }
  return out;
}

// One call of each key command that gets past argument decoding.
std::vector<std::pair<std::string, ojson>> every_key_command() {
  return {{"credentials_list", ojson::object()},
          {"credentials_save", args("input", key_input("openai", "Work"))},
          {"credentials_delete", args("id", "openai-1")},
          {"credentials_set_active", args("id", "openai-1")},
          {"credentials_set_model", args("id", "openai-1")},
          {"credentials_reveal", args("id", "openai-1")},
          {"credentials_secrets", ojson::object()}};
}

TEST(CredentialsSave, RefusesBadInputBeforeTouchingTheStore) {
  TempHome home;
  struct Case {
    const char* what;
    ojson input;
    std::string message;
  };
  const std::string nbsp = utf8(0xA0), ideographic = utf8(0x3000), line_sep = utf8(0x2028);
  const std::string too_long_ascii(1025, 'a');
  const std::string too_long_bytes = std::string(1023, 'a') + utf8(0xE9);  // 1,024 characters, 1,025 bytes
  const std::vector<Case> cases = {
      {"empty provider", key_input("", "Work"), "A provider is required"},
      {"provider of spaces", key_input("   ", "Work"), "A provider is required"},
      {"provider of Unicode spaces", key_input(ideographic + nbsp + utf8(0x2003), "Work"), "A provider is required"},
      {"label of Unicode spaces", key_input("openai", line_sep + "\t" + utf8(0x85)), "A label is required"},
      {"provider checked before label", key_input(" ", " "), "A provider is required"},
      {"label checked before secret", key_input("openai", "", too_long_ascii), "A label is required"},
      {"1,025-byte secret", key_input("openai", "Work", too_long_ascii), "That key is too long to be valid"},
      {"secret long in bytes, not characters", key_input("openai", "Work", too_long_bytes),
       "That key is too long to be valid"},
      {"length checked before white space", key_input("openai", "Work", too_long_ascii + " "),
       "That key is too long to be valid"},
      {"no-break space", key_input("openai", "Work", "sk-" + nbsp + "abc"), kWhiteSpaceInKey},
      {"trailing line feed", key_input("openai", "Work", "sk-abc\n"), kWhiteSpaceInKey},
      {"65-character provider", key_input(std::string(65, 'p'), "Work"), "A provider name can have at most 64 characters."},
      {"201-character label", key_input("openai", std::string(201, 'l')), "A label can have at most 200 characters."},
      {"a label the size of a store", key_input("openai", std::string(600'000, 'l')),
       "A label can have at most 200 characters."},
      {"65-character preview", with_preview(key_input("openai", "Work"), std::string(65, '*')),
       "A key preview can have at most 64 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Through standard input: an argument of 600,000 bytes is past what one command-line argument holds.
    auto result = testing::run_program({ORVANE_INVOKE_PATH, "credentials_save", "-"}, {}, args("input", c.input).dump());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, c.message);
  }
  EXPECT_FALSE(fs::exists(store_path(home)));
}

TEST(CredentialsSave, RefusesEveryUnicodeWhiteSpaceInAKeyButNotLookAlikes) {
  TempHome home;
  auto spaces = white_space_code_points();
  ASSERT_EQ(spaces.size(), 25u);
  for (char32_t c : spaces) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    auto result = call("credentials_save", args("input", key_input("openai", "Work", "sk-" + utf8(c) + "x")));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, kWhiteSpaceInKey);
  }
  // Zero-width and joiner characters are not White_Space: they stay part of the key.
  for (char32_t c : {char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, char32_t{0x2060}}) {
    std::string secret = "sk-" + utf8(c) + "x";
    auto saved = save_key(key_input("openai", "look-alike " + std::to_string(c), secret));
    EXPECT_EQ(reply_of(call("credentials_reveal", args("id", saved["id"]))), secret);
  }
}

TEST(CredentialsSave, AcceptsTheLimitsThemselves) {
  TempHome home;
  // Lengths in characters: a label of 200 two-byte letters is 400 bytes.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += utf8(0x0436);
  auto widest = save_key(with_preview(key_input(std::string(64, 'p'), cyrillic), std::string(64, '*')));
  EXPECT_EQ(widest["label"], cyrillic);
  const std::string exactly_1024 = std::string(1022, 'k') + utf8(0xE9);
  ASSERT_EQ(exactly_1024.size(), 1024u);
  auto longest = save_key(key_input("openai", "longest", exactly_1024));
  EXPECT_EQ(reply_of(call("credentials_reveal", args("id", longest["id"]))), exactly_1024);
  // A provider that needs no key.
  auto empty = save_key(key_input("ollama", "local", ""));
  EXPECT_EQ(reply_of(call("credentials_reveal", args("id", empty["id"]))), "");
}

TEST(CredentialsSave, FirstSaveCreatesTheStoreAndItsKeyBecomesActive) {
  TempHome home;
  EXPECT_EQ(list_keys(), ojson::array());
  // Reading creates no file at all, not even a lock beside the store.
  EXPECT_TRUE(fs::is_empty(home.app_data()));

  uint64_t before = wall_ms();
  auto summary = save_key(key_input("openai", "Work"));
  uint64_t after = wall_ms();

  std::vector<std::string> keys;
  for (const auto& item : summary.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "provider", "label", "preview", "model", "base_url", "created_at",
                                            "last_used_at", "is_active"}));
  const std::string id = summary["id"];
  ASSERT_EQ(id.rfind("openai-", 0), 0u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789", 7), std::string::npos) << id;
  EXPECT_GE(id.size(), 7u + 19u) << "nanoseconds since 1970";
  EXPECT_GE(summary["created_at"].get<uint64_t>(), before);
  EXPECT_LE(summary["created_at"].get<uint64_t>(), after);
  EXPECT_TRUE(summary["is_active"].get<bool>());
  EXPECT_EQ(stored(home)["active_id"], id);
  EXPECT_EQ(list_keys(), ojson::array({summary}));
}

TEST(CredentialsSave, SameProviderAndLabelUpdateInPlace) {
  TempHome home;
  auto input = key_input("openai", "Work", "sk-first");
  input["model"] = "gpt-4o";
  input["base_url"] = "http://127.0.0.1:9";
  auto first = save_key(input);
  reply_of(call("credentials_reveal", args("id", first["id"])));
  const auto stamped = list_keys()[0]["last_used_at"];
  ASSERT_TRUE(stamped.is_number());

  // Same provider and label: secret, preview, model and base_url replaced (absent ones cleared).
  auto update = key_input("openai", "Work", "sk-second");
  update["preview"] = "sk-...nd";
  auto updated = save_key(update);
  EXPECT_EQ(updated["id"], first["id"]);
  EXPECT_EQ(updated["created_at"], first["created_at"]);
  EXPECT_EQ(updated["last_used_at"], stamped);
  EXPECT_EQ(updated["preview"], "sk-...nd");
  EXPECT_TRUE(updated["model"].is_null());
  EXPECT_TRUE(updated["base_url"].is_null());
  EXPECT_EQ(list_keys().size(), 1u);
  EXPECT_EQ(reply_of(call("credentials_reveal", args("id", first["id"]))), "sk-second");

  // Matching is byte for byte on the untrimmed texts; stored texts keep their spaces.
  auto other_label = save_key(key_input("openai", "Home"));
  auto spaced = save_key(key_input(" openai", "Work"));
  EXPECT_NE(other_label["id"], first["id"]);
  EXPECT_EQ(spaced["id"].get<std::string>().rfind(" openai-", 0), 0u);
  EXPECT_EQ(spaced["provider"], " openai");
  auto all = list_keys();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], first["id"]);
  EXPECT_EQ(all[1]["label"], "Home");
  EXPECT_EQ(all[2]["provider"], " openai");
  // The first key stays active.
  EXPECT_TRUE(all[0]["is_active"].get<bool>());
  EXPECT_FALSE(all[1]["is_active"].get<bool>());
}

TEST(CredentialsSave, FiftyKeysAtMostButUpdatesStillWork) {
  TempHome home;
  std::vector<ojson> keys;
  for (int i = 0; i < 49; ++i) keys.push_back(stored_key("openai-" + std::to_string(i), "key " + std::to_string(i)));
  write_bytes(store_path(home), store_text(keys, "openai-0"), 0600);

  save_key(key_input("openai", "fiftieth"));
  auto refused = call("credentials_save", args("input", key_input("openai", "fifty-first")));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, kLimit);
  auto updated = save_key(key_input("openai", "key 7", "sk-new"));
  EXPECT_EQ(updated["id"], "openai-7");
  EXPECT_EQ(list_keys().size(), 50u);
  EXPECT_EQ(reply_of(call("credentials_reveal", args("id", "openai-7"))), "sk-new");
}

// A file over the read limit would lock every key out, so no command writes one.
TEST(CredentialsSave, NeverWritesAStoreTooLargeToReadBack) {
  TempHome home;
  const std::string too_large =
      "Saving this would make the key store too large to read back, so nothing was saved. "
      "Delete a key you no longer need, or shorten its details.";
  auto through_input = [](const char* name, const ojson& call_args) {
    return testing::run_program({ORVANE_INVOKE_PATH, name, "-"}, {}, call_args.dump());
  };
  // Endpoints are not capped one by one; the store as a whole is.
  auto input = key_input("openai", "key 0");
  input["base_url"] = "https://example.test/" + std::string(11'000, 'u');
  size_t saved = 0;
  InvokeResult last;
  for (; saved < 50; ++saved) {
    input["label"] = "key " + std::to_string(saved);
    last = through_input("credentials_save", args("input", input));
    if (last.exit_code != 0) break;
  }
  EXPECT_GT(saved, 40u);
  EXPECT_LT(saved, 50u);
  EXPECT_EQ(last.out, too_large);
  const std::string before = read_bytes(store_path(home));
  EXPECT_LE(before.size(), 524'288u);

  ojson model_args = args("id", list_keys()[0]["id"]);
  model_args["model"] = std::string(600'000, 'm');
  EXPECT_EQ(through_input("credentials_set_model", model_args).out, too_large);
  EXPECT_EQ(read_bytes(store_path(home)), before);
  EXPECT_EQ(list_keys().size(), saved) << "every key still answers";
  EXPECT_FALSE(fs::exists(home.app_data() / "credentials.json.tmp"));
}

TEST(CredentialsDelete, HandsTheActiveKeyToTheFirstRemaining) {
  TempHome home;
  std::string a = save_key(key_input("openai", "A"))["id"];
  std::string b = save_key(key_input("openai", "B"))["id"];
  std::string c = save_key(key_input("openai", "C"))["id"];
  ASSERT_EQ(stored(home)["active_id"], a);

  struct Step {
    std::string id;
    ojson active_after;
    size_t left;
  };
  for (const auto& step : std::vector<Step>{{a, b, 2}, {c, b, 1}, {b, nullptr, 0}}) {
    SCOPED_TRACE(step.id);
    EXPECT_EQ(reply_of(call("credentials_delete", args("id", step.id))), nullptr);
    EXPECT_EQ(stored(home)["active_id"], step.active_after);
    EXPECT_EQ(stored(home)["credentials"].size(), step.left);
  }
  EXPECT_EQ(read_bytes(store_path(home)), "{\n  \"credentials\": [],\n  \"active_id\": null\n}");

  auto unknown = call("credentials_delete", args("id", a));
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, kNotFound);
}

TEST(CredentialsDelete, RemovesEveryKeyWithTheIdAndKeepsAnActiveIdElsewhere) {
  TempHome home;
  write_bytes(store_path(home),
              store_text({stored_key("dup", "one"), stored_key("keep", "two"), stored_key("dup", "three")}, "keep"),
              0600);
  reply_of(call("credentials_delete", args("id", "dup")));
  auto left = stored(home);
  ASSERT_EQ(left["credentials"].size(), 1u);
  EXPECT_EQ(left["credentials"][0]["id"], "keep");
  EXPECT_EQ(left["active_id"], "keep");
}

TEST(CredentialsSetActive, MovesTheActiveKeyOnlyToASavedOne) {
  TempHome home;
  std::string a = save_key(key_input("openai", "A"))["id"];
  std::string b = save_key(key_input("groq", "B"))["id"];
  auto unknown = call("credentials_set_active", args("id", "groq-1"));
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, kNotFound);
  EXPECT_EQ(stored(home)["active_id"], a);

  EXPECT_EQ(reply_of(call("credentials_set_active", args("id", b))), nullptr);
  auto all = list_keys();
  EXPECT_FALSE(all[0]["is_active"].get<bool>());
  EXPECT_TRUE(all[1]["is_active"].get<bool>());
}

TEST(CredentialsSetActive, AnActiveIdNamingNoKeyIsKeptUntilChanged) {
  TempHome home;
  write_bytes(store_path(home), store_text({stored_key("openai-1", "one")}, "gone"), 0600);
  for (const auto& summary : list_keys()) EXPECT_FALSE(summary["is_active"].get<bool>());
  auto added = save_key(key_input("openai", "two"));
  EXPECT_FALSE(added["is_active"].get<bool>());
  EXPECT_EQ(stored(home)["active_id"], "gone");
}

TEST(CredentialsSetModel, StoresTheModelOrNullWhenBlank) {
  TempHome home;
  struct Case {
    const char* what;
    std::optional<ojson> model;  // nullopt: key absent
    ojson stored_model;
  };
  const std::vector<Case> cases = {
      {"a model", ojson("gpt-4o"), "gpt-4o"},
      {"surrounding spaces kept", ojson("  gpt-4o "), "  gpt-4o "},
      {"only spaces", ojson("   "), nullptr},
      {"only Unicode spaces", ojson(utf8(0x3000) + utf8(0xA0)), nullptr},
      {"empty", ojson(""), nullptr},
      {"null", ojson(nullptr), nullptr},
      {"absent", std::nullopt, nullptr},
  };
  auto input = key_input("openai", "Work");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    input["model"] = "initial";
    std::string id = save_key(input)["id"];
    ojson call_args = args("id", id);
    if (c.model) call_args["model"] = *c.model;
    EXPECT_EQ(reply_of(call("credentials_set_model", call_args)), nullptr);
    EXPECT_EQ(list_keys()[0]["model"], c.stored_model);
    EXPECT_EQ(stored(home)["credentials"][0]["model"], c.stored_model);
  }
  auto unknown = call("credentials_set_model", args("id", "nobody"));
  EXPECT_EQ(unknown.out, kNotFound);
}

TEST(CredentialsReveal, AnswersTheSecretAndStampsItsUse) {
  TempHome home;
  std::string id = save_key(key_input("anthropic", "Work", "sk-ant-123"))["id"];
  EXPECT_TRUE(list_keys()[0]["last_used_at"].is_null());
  uint64_t before = wall_ms();
  auto revealed = call("credentials_reveal", args("id", id));
  uint64_t after = wall_ms();
  EXPECT_EQ(revealed.exit_code, 0);
  EXPECT_EQ(revealed.out, "\"sk-ant-123\"");
  auto stamp = list_keys()[0]["last_used_at"].get<uint64_t>();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // No other command lets the secret out.
  EXPECT_EQ(call("credentials_list").out.find("sk-ant-123"), std::string::npos);
  EXPECT_EQ(call("credentials_set_active", args("id", id)).out.find("sk-ant-123"), std::string::npos);

  auto unknown = call("credentials_reveal", args("id", id + "0"));
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, kNotFound);
}

TEST(CredentialsSecrets, AnswersEverySavedSecretInStoredOrderAndStampsNothing) {
  TempHome home;
  EXPECT_EQ(reply_of(call("credentials_secrets")), ojson::array());
  save_key(key_input("anthropic", "Work", "sk-ant-123"));
  save_key(key_input("mistral", "Home", "abcdefghijklmnopqrstuvwxyz012345"));
  save_key(key_input("mcp-bearer", "Server", "tok-42"));
  const std::string before = read_bytes(store_path(home));
  EXPECT_EQ(reply_of(call("credentials_secrets")),
            ojson::array({"sk-ant-123", "abcdefghijklmnopqrstuvwxyz012345", "tok-42"}));
  EXPECT_EQ(read_bytes(store_path(home)), before);
  for (const auto& key : list_keys()) EXPECT_TRUE(key["last_used_at"].is_null());
}

TEST(CredentialsReveal, StillAnswersWhenTheStampCannotBeSaved) {
  TempHome home;
  std::string id = save_key(key_input("openai", "Work", "sk-unstamped"))["id"];
  const std::string before = read_bytes(store_path(home));
  // A folder where the temporary file goes makes every rewrite fail, even for root.
  fs::create_directory(home.app_data() / "credentials.json.tmp");

  auto revealed = call("credentials_reveal", args("id", id), {{"ORVANE_LOG", "warn"}});
  EXPECT_EQ(revealed.exit_code, 0);
  EXPECT_EQ(revealed.out, "\"sk-unstamped\"");
  EXPECT_TRUE(logged(revealed.err, "WARN",
                     "Could not record key usage: Could not access the key store: Is a directory (os error 21)"))
      << revealed.err;
  EXPECT_EQ(revealed.err.find("sk-unstamped"), std::string::npos);
  EXPECT_EQ(read_bytes(store_path(home)), before);
}

TEST(CredentialsFiles, AFailedSaveLeavesThePreviousFile) {
  TempHome home;
  save_key(key_input("openai", "Work"));
  const std::string before = read_bytes(store_path(home));
  fs::create_directory(home.app_data() / "credentials.json.tmp");
  for (const auto& [name, call_args] : std::vector<std::pair<std::string, ojson>>{
           {"credentials_save", args("input", key_input("openai", "Home"))},
           {"credentials_set_model", ojson{{"id", stored(home)["active_id"]}, {"model", "m"}}},
           {"credentials_delete", args("id", stored(home)["active_id"])}}) {
    SCOPED_TRACE(name);
    auto result = call(name, call_args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, kStoreError + "Is a directory (os error 21)");
    EXPECT_EQ(read_bytes(store_path(home)), before);
  }
}

TEST(CredentialsFiles, WritesTheExactFileForm) {
  TempHome home;
  auto input = key_input("openai", "B\xC3\xBCro \xE2\x9C\x93", "sk-abc");
  input["preview"] = "a\"b\\c\x01";
  input["model"] = "gpt-4o";
  input["base_url"] = "http://127.0.0.1:11434/v1";
  auto summary = save_key(input);
  const std::string id = summary["id"];
  const std::string created = std::to_string(summary["created_at"].get<uint64_t>());
  EXPECT_EQ(read_bytes(store_path(home)),
            "{\n"
            "  \"credentials\": [\n"
            "    {\n"
            "      \"id\": \"" + id + "\",\n"
            "      \"provider\": \"openai\",\n"
            "      \"label\": \"B\xC3\xBCro \xE2\x9C\x93\",\n"
            "      \"secret\": \"sk-abc\",\n"
            "      \"preview\": \"a\\\"b\\\\c\\u0001\",\n"
            "      \"model\": \"gpt-4o\",\n"
            "      \"base_url\": \"http://127.0.0.1:11434/v1\",\n"
            "      \"created_at\": " + created + ",\n"
            "      \"last_used_at\": null\n"
            "    }\n"
            "  ],\n"
            "  \"active_id\": \"" + id + "\"\n"
            "}");
  EXPECT_FALSE(fs::exists(home.app_data() / "credentials.json.tmp"));
}

TEST(CredentialsFiles, StoreAndFolderAreOwnerOnlyWhateverTheUmask) {
  TempHome home;
  testing::UmaskScope open_umask(0);
  save_key(key_input("openai", "Work"));
  EXPECT_EQ(mode_of(home.app_data()), 0700);
  EXPECT_EQ(mode_of(store_path(home)), 0600);
  EXPECT_EQ(mode_of(home.app_data() / "credentials.json.lock"), 0600);
  // An older temporary file with wide bits does not pass them on.
  write_bytes(home.app_data() / "credentials.json.tmp", "old", 0666);
  save_key(key_input("openai", "Home"));
  EXPECT_EQ(mode_of(store_path(home)), 0600);
  EXPECT_EQ(mode_of(home.app_data() / "credentials.json.tmp"), -1);
  // A store written by someone else with wide bits is replaced by an owner-only one.
  ::chmod(store_path(home).c_str(), 0644);
  save_key(key_input("openai", "Other"));
  EXPECT_EQ(mode_of(store_path(home)), 0600);
}

TEST(CredentialsFiles, CorruptStoresAreSetAsideWithoutLoggingTheirContent) {
  TempHome home;
  // Every fixture carries the marker where a parser would be tempted to quote it.
  const std::string key = R"({"id":"i","provider":"p","label":"l","secret":"SECRET","preview":"v","created_at":1})";
  struct Case {
    const char* what;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"only an opening brace", "{"},
      {"only white space", " \n\t"},
      {"byte-order mark", "\xEF\xBB\xBF{\"credentials\":[],\"active_id\":\"SECRET\"}"},
      {"not UTF-8 text", "{\"credentials\":[" + key + "],\"active_id\":\"SECRET\xC3\x28\"}"},
      {"bytes of another encoding", "{\"credentials\":[],\"active_id\":\"caf\xE9 SECRET\"}"},
      {"duplicate key", R"({"credentials":[{"id":"i","secret":"SECRET","secret":"SECRET2"}]})"},
      {"duplicate top-level key", R"({"active_id":"SECRET","active_id":null})"},
      {"negative created_at", R"({"credentials":[{"id":"i","provider":"p","label":"l","secret":"SECRET","preview":"v","created_at":-1}]})"},
      {"fractional created_at", R"({"credentials":[{"id":"i","provider":"p","label":"l","secret":"SECRET","preview":"v","created_at":1.5}]})"},
      {"created_at as text", R"({"credentials":[{"id":"i","provider":"p","label":"l","secret":"SECRET","preview":"v","created_at":"SECRET"}]})"},
      {"missing secret", R"({"credentials":[{"id":"SECRET","provider":"p","label":"l","preview":"v","created_at":1}]})"},
      {"wrong secret type", R"({"credentials":[{"id":"i","provider":"p","label":"l","secret":["SECRET"],"preview":"v","created_at":1}]})"},
      {"trailing content", "{\"credentials\":[" + key + "]} SECRET"},
      {"second value", "{\"credentials\":[" + key + "]}{}"},
      {"unterminated text", R"({"credentials":[{"secret":"SECRET)"},
      {"bare word", "SECRET"},
      {"number out of range", "{\"credentials\":[" + key + "],\"x\":1e999999}"},
      {"active_id a number", "{\"credentials\":[" + key + "],\"active_id\":5}"},
      {"credentials an object", R"({"credentials":{"secret":"SECRET"}})"},
      {"top-level text", R"("SECRET")"},
      {"short array form", R"([[["i","p","l","SECRET"]]])"},
      {"one byte over the size limit", "{\"credentials\":[" + key + "]}" + std::string(524'289 - 18 - key.size(), ' ')},
  };
  // An older set-aside file is replaced.
  write_bytes(home.app_data() / "credentials.json.corrupt", "older", 0600);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(store_path(home), c.content, 0644);
    auto result = call("credentials_list");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "[]");
    EXPECT_TRUE(logged(result.err, "ERROR", "Key store is corrupt, starting fresh: ")) << result.err;
    EXPECT_EQ(result.err.find("SECRET"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(store_path(home)));
    EXPECT_EQ(read_bytes(home.app_data() / "credentials.json.corrupt"), c.content);
    EXPECT_EQ(mode_of(home.app_data() / "credentials.json.corrupt"), 0600);
  }
  // The next save starts a new store whose first key becomes active.
  write_bytes(store_path(home), "{", 0600);
  auto fresh = save_key(key_input("openai", "Work"));
  EXPECT_TRUE(fresh["is_active"].get<bool>());
  EXPECT_EQ(list_keys().size(), 1u);
}

TEST(CredentialsFiles, ReadsEveryAcceptedFormAndDropsUnknownKeysOnRewrite) {
  TempHome home;
  struct Case {
    const char* what;
    std::string content;
    ojson expected_list;
  };
  ojson summary = ojson::parse(
      R"({"id":"i","provider":"p","label":"l","preview":"v","model":null,"base_url":null,"created_at":7,"last_used_at":null,"is_active":true})");
  ojson with_model = summary;
  with_model["model"] = "m";
  with_model["last_used_at"] = 9;
  const std::vector<Case> cases = {
      {"optional keys missing", R"({"credentials":[{"id":"i","provider":"p","label":"l","secret":"s","preview":"v","created_at":7}],"active_id":"i"})",
       ojson::array({summary})},
      {"unknown keys", R"({"version":2,"credentials":[{"extra":{"a":[1]},"id":"i","provider":"p","label":"l","secret":"s","preview":"v","created_at":7}],"active_id":"i"})",
       ojson::array({summary})},
      {"surrounding white space", " \r\n\t{\"credentials\":[],\"active_id\":null}\r\n \t", ojson::array()},
      {"no keys at all", "{}", ojson::array()},
      {"array forms", R"([[["i","p","l","s","v","m",null,7,9]],"i"])", ojson::array({with_model})},
      {"array form without optional tail", R"([[["i","p","l","s","v",null,null,7]],"i"])", ojson::array({summary})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(store_path(home), c.content, 0600);
    auto result = call("credentials_list");
    EXPECT_EQ(reply_of(result), c.expected_list);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::exists(store_path(home)));
    EXPECT_FALSE(fs::exists(home.app_data() / "credentials.json.corrupt"));
  }
  write_bytes(store_path(home), cases[1].content, 0600);
  reply_of(call("credentials_set_active", args("id", "i")));
  const std::string rewritten = read_bytes(store_path(home));
  EXPECT_EQ(rewritten.find("extra"), std::string::npos);
  EXPECT_EQ(rewritten.find("version"), std::string::npos);
}

TEST(CredentialsFiles, UnreadableStoresFailEveryCommandAndStayInPlace) {
  TempHome home;
  const std::string valid = "{\"credentials\":[],\"active_id\":null}";
  struct Case {
    const char* what;
    std::string content;  // empty: a folder instead of a file
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"a folder", "", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.content.empty()) fs::create_directories(store_path(home));
    else write_bytes(store_path(home), c.content, 0600);
    for (const auto& [name, call_args] : every_key_command()) {
      SCOPED_TRACE(name);
      auto result = call(name, call_args);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, kStoreError + c.detail);
    }
    if (!c.content.empty()) {
      EXPECT_EQ(read_bytes(store_path(home)), c.content);
    }
    EXPECT_FALSE(fs::exists(home.app_data() / "credentials.json.corrupt"));
    fs::remove_all(store_path(home));
  }
  // Exactly at the limit is read.
  write_bytes(store_path(home), valid + std::string(524'288 - valid.size(), ' '), 0600);
  EXPECT_EQ(list_keys(), ojson::array());
}

TEST(CredentialsFiles, AnOversizedStoreIsSetAsideSoEveryKeyCommandWorksAgain) {
  TempHome home;
  const std::string valid = "{\"credentials\":[],\"active_id\":null}";
  const std::string oversized = valid + std::string(524'289 - valid.size(), ' ');
  for (const auto& [name, call_args] : every_key_command()) {
    SCOPED_TRACE(name);
    write_bytes(store_path(home), oversized, 0600);
    auto result = call(name, call_args);
    EXPECT_EQ(result.out.find(kStoreError), std::string::npos) << result.out;
    EXPECT_TRUE(logged(result.err, "ERROR", "Key store is corrupt, starting fresh: the key store file is implausibly large"))
        << result.err;
    EXPECT_EQ(read_bytes(home.app_data() / "credentials.json.corrupt"), oversized);
    fs::remove(store_path(home));
  }
  write_bytes(store_path(home), oversized, 0600);
  auto fresh = save_key(key_input("openai", "Work"));
  EXPECT_TRUE(fresh["is_active"].get<bool>());
  EXPECT_EQ(list_keys().size(), 1u);
  EXPECT_LT(fs::file_size(store_path(home)), 524'288u);
}

TEST(CredentialsFiles, ACopyLeftBesideAStoreByAKilledSaveIsRemovedByTheNextCommand) {
  TempHome home;
  // The page's first reads at start (the key list, the session) and the commands that change a store.
  struct Case {
    const char* command;
    ojson call_args;
    const char* leftover;
  };
  const std::vector<Case> cases = {
      {"credentials_list", ojson::object(), "credentials.json.tmp"},
      {"credentials_save", args("input", key_input("openai", "Work")), "credentials.json.tmp"},
      {"credentials_set_active", args("id", "none"), "credentials.json.tmp"},
      {"session_token_load", ojson::object(), "session.json.tmp"},
      {"session_token_clear", ojson::object(), "session.json.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const fs::path leftover = home.app_data() / c.leftover;
    write_bytes(leftover, "{\"credentials\":[{\"secret\":\"sk-half", 0600);
    const std::string before = fs::exists(store_path(home)) ? read_bytes(store_path(home)) : "";
    auto result = call(c.command, c.call_args);
    EXPECT_EQ(result.out.find(kStoreError), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(leftover));
    if (std::string(c.command) != "credentials_save" && !before.empty()) {
      EXPECT_EQ(read_bytes(store_path(home)), before);
    }
  }
  EXPECT_EQ(list_keys().size(), 1u);
}

TEST(CredentialsFiles, TwoInstancesSavingAtOnceLoseNothing) {
  TempHome home;
  constexpr int kProcesses = 16;
  std::vector<InvokeResult> results(kProcesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i) {
    threads.emplace_back([&results, i] {
      results[i] = call("credentials_save", args("input", key_input("openai", "key " + std::to_string(i))));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  auto all = list_keys();
  ASSERT_EQ(all.size(), static_cast<size_t>(kProcesses));
  std::set<std::string> labels, ids;
  for (const auto& summary : all) {
    labels.insert(summary["label"].get<std::string>());
    ids.insert(summary["id"].get<std::string>());
  }
  EXPECT_EQ(labels.size(), static_cast<size_t>(kProcesses));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kProcesses));
  EXPECT_EQ(all[0]["is_active"], true);
}

TEST(CredentialsArguments, DecodeTheInputRecordStrictly) {
  TempHome home;
  const std::string prefix = "invalid args `input` for command `credentials_save`: ";
  auto without = [](const char* key) {
    ojson input = key_input("openai", "Work");
    input.erase(key);
    return input;
  };
  auto with = [](const char* key, const ojson& value) {
    ojson input = key_input("openai", "Work");
    input[key] = value;
    return input;
  };
  struct Case {
    const char* what;
    ojson call_args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no input", ojson::object(), "command credentials_save missing required key input"},
      {"camelCase key", args("Input", key_input("openai", "Work")), "command credentials_save missing required key input"},
      {"null input", args("input", nullptr), "invalid type: null, expected struct CredentialInput"},
      {"text input", args("input", "sk-x"), "invalid type: string \"sk-x\", expected struct CredentialInput"},
      {"missing secret", args("input", without("secret")), "missing field `secret`"},
      {"missing preview", args("input", without("preview")), "missing field `preview`"},
      {"numeric preview", args("input", with("preview", 5)), "invalid type: integer `5`, expected a string"},
      {"boolean model", args("input", with("model", true)), "invalid type: boolean `true`, expected a string"},
      {"null label", args("input", with("label", nullptr)), "invalid type: null, expected a string"},
      {"short array", args("input", ojson::array({"openai", "Work", "sk"})),
       "invalid length 3, expected struct CredentialInput with 6 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = call("credentials_save", c.call_args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, prefix + c.message);
  }
  EXPECT_FALSE(fs::exists(store_path(home)));

  // Accepted: the array form, unknown keys, explicit nulls; camelCase baseUrl is just an unknown key.
  auto from_array = save_key(ojson::array({"groq", "Array", "gsk-1", "gsk-...1", "llama", nullptr}));
  EXPECT_EQ(from_array["model"], "llama");
  auto extra = with("extra", 1);
  extra["baseUrl"] = "http://ignored";
  extra["model"] = nullptr;
  auto summary = save_key(extra);
  EXPECT_TRUE(summary["base_url"].is_null());
  auto id_missing = call("credentials_delete", ojson::object());
  EXPECT_EQ(id_missing.out, "invalid args `id` for command `credentials_delete`: command credentials_delete missing "
                            "required key id");
  auto id_number = call("credentials_reveal", args("id", 5));
  EXPECT_EQ(id_number.out, "invalid args `id` for command `credentials_reveal`: invalid type: integer `5`, expected "
                           "a string");
}

TEST(CredentialsCommands, EveryCommandNeedsADataFolder) {
  TempHome home;
  const EnvOverrides no_home = {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
  for (const auto& [name, call_args] : every_key_command()) {
    SCOPED_TRACE(name);
    auto result = call(name, call_args, no_home);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, kStoreError + "no local data directory on this system");
  }
  // The session commands name their own file.
  const std::vector<std::pair<std::string, ojson>> session_commands = {
      {"session_token_save", args("accessToken", "tok")},
      {"session_token_load", ojson::object()},
      {"session_token_clear", ojson::object()}};
  for (const auto& [name, call_args] : session_commands) {
    SCOPED_TRACE(name);
    auto result = call(name, call_args, no_home);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "Could not access the session file: no local data directory on this system");
  }
}

TEST(CredentialsCommands, ARemovedFolderComesBack) {
  TempHome home;
  save_key(key_input("openai", "Work"));
  fs::remove_all(home.app_data());
  EXPECT_EQ(list_keys(), ojson::array());
  EXPECT_TRUE(fs::is_directory(home.app_data()));
  EXPECT_EQ(mode_of(home.app_data()), 0700);
}

}  // namespace
}  // namespace orvane
