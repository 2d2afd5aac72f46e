// The orvane-invoke driver and get_system_info through the real command table.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "core/result.h"
#include "support/test_env.h"

namespace orvane {
namespace {
using testing::run_invoke;
using testing::TempHome;

// The expected text names linux and x86_64, so this comparison holds only on that build platform.
// The key order os, arch, family, workspace_root is part of the match.
TEST(InvokeDriver, SystemInfoReportsThisPlatformAndTheWorkspaceRoot) {
  TempHome home;
  auto result = run_invoke("get_system_info");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, R"({"os":"linux","arch":"x86_64","family":"unix","workspace_root":")" +
                            (home.app_data() / "workspaces").string() + "\"}");
  EXPECT_TRUE(std::filesystem::is_directory(home.app_data() / "workspaces"));
  // Masking with perms::all keeps only the permission bits. Equality with owner_all means read,
  // write and execute for the owner and nothing for group or others.
  auto mode = std::filesystem::status(home.app_data()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(InvokeDriver, DataHomeRules) {
  TempHome home;
  // An absolute XDG_DATA_HOME wins; a relative one falls back to HOME.
  auto custom = run_invoke("get_system_info", std::nullopt, {{"XDG_DATA_HOME", (home.home() / "xdg").string()}});
  // An absolute XDG_DATA_HOME is used as the base, with OrvaneBot/workspaces appended under it.
  EXPECT_NE(custom.out.find((home.home() / "xdg" / "OrvaneBot" / "workspaces").string()), std::string::npos);
  auto relative = run_invoke("get_system_info", std::nullopt, {{"XDG_DATA_HOME", "rel/dir"}});
  EXPECT_NE(relative.out.find((home.app_data() / "workspaces").string()), std::string::npos);
  // With both variables passed as std::nullopt, the driver exits 1 and prints the request error
  // sentence on standard output.
  auto none = run_invoke("get_system_info", std::nullopt, {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "Invalid request: no local data directory on this system");
}

TEST(InvokeDriver, ErrorsAndUsage) {
  TempHome home;
  // Exit codes split two ways. A command that runs and fails exits 1 with its message on standard
  // output. Unparsable argument JSON, or no command at all, is a usage failure with exit 2.
  auto unknown = run_invoke("get_system_info2");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "command get_system_info2 not found");
  EXPECT_EQ(run_invoke("get_system_info", std::string("{not json")).exit_code, 2);
  EXPECT_EQ(testing::run_program({ORVANE_INVOKE_PATH}).exit_code, 2);
}

TEST(InvokeDriver, ArgumentsFromStandardInputPassTheArgumentLimit) {
  TempHome home;
  // Past the kernel's 128 KiB limit for one command-line argument.
  const std::string content(200 * 1024, 'x');
  auto saved = testing::run_program({ORVANE_INVOKE_PATH, "write_file_content", "-"}, {},
                                    nlohmann::json{{"path", "chat-a/big.txt"}, {"content", content}}.dump());
  ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
  auto read = run_invoke("read_file", R"({"path":"chat-a/big.txt"})");
  ASSERT_EQ(read.exit_code, 0) << read.out.substr(0, 200);
  // read_file answers with the content as a JSON string, so the output is the dump of that string,
  // quotes included.
  EXPECT_EQ(read.out, nlohmann::json(content).dump());

  // Malformed JSON on standard input gets the same exit 2 as malformed JSON on the command line.
  auto bad = testing::run_program({ORVANE_INVOKE_PATH, "read_file", "-"}, {}, "{not json");
  EXPECT_EQ(bad.exit_code, 2);
}

// Copying or printing 100,000 levels would overflow the stack: such arguments
// get the argument error, not a crash.
TEST(InvokeDriver, ArgumentsNestedTooDeepAreRefusedNotACrash) {
  TempHome home;
  // 100000 opening brackets, then 100000 closing ones, is valid JSON. It therefore parses, giving
  // exit 1 from the argument check rather than 2 from the parser.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto member = testing::run_program({ORVANE_INVOKE_PATH, "read_file", "-"}, {}, R"({"path":)" + deep + "}");
  EXPECT_EQ(member.exit_code, 1) << member.err;
  // When one member is too deep, the message names that argument. When the whole argument value is
  // too deep, it names only the command. Both state the 128-level limit.
  EXPECT_EQ(member.out, "invalid args `path` for command `read_file`: nested more than 128 levels deep");
  auto whole = testing::run_program({ORVANE_INVOKE_PATH, "get_system_info", "-"}, {}, deep);
  EXPECT_EQ(whole.exit_code, 1) << whole.err;
  EXPECT_EQ(whole.out, "invalid args for command `get_system_info`: nested more than 128 levels deep");
}

TEST(InvokeDriver, ListsTheCommandTable) {
  // --list prints a JSON array with one row per command, each holding exactly name, mode and args.
  auto listed = testing::run_program({ORVANE_INVOKE_PATH, "--list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto table = nlohmann::json::parse(listed.out);
  ASSERT_TRUE(table.is_array());
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& row : table) {
    ASSERT_EQ(row.size(), 3u) << row;
    ASSERT_TRUE(row["mode"] == "sync" || row["mode"] == "async") << row;
    ASSERT_TRUE(row["args"].is_array()) << row;
    // emplace(...).second is false for a name already seen, so any command listed twice fails
    // here.
    EXPECT_TRUE(by_name.emplace(row["name"].get<std::string>(), row).second) << "listed twice: " << row;
  }
  // Rows as the router decodes them: keys in the handler's parameter order.
  const std::vector<std::pair<std::string, nlohmann::json>> expected = {
      {"get_system_info", {{"name", "get_system_info"}, {"mode", "sync"}, {"args", nlohmann::json::array()}}},
      {"run_shell_command",
       {{"name", "run_shell_command"},
        {"mode", "async"},
        {"args", {"command", "consentToken", "workingDirectory", "runId", "network", "onRealMachine"}}}},
      // Serial to the router; to its caller, like every command off the window thread, async.
      {"db_set_setting", {{"name", "db_set_setting"}, {"mode", "async"}, {"args", {"key", "value"}}}},
  };
  for (const auto& [name, row] : expected) {
    // The ASSERT guards the next line: by_name[name] would otherwise insert an empty row and
    // compare against that.
    ASSERT_TRUE(by_name.count(name)) << name;
    EXPECT_EQ(by_name[name], row);
  }
  // Any argument after --list makes it a usage error, exit 2.
  EXPECT_EQ(testing::run_program({ORVANE_INVOKE_PATH, "--list", "extra"}).exit_code, 2);
}

TEST(InvokeDriver, ListsTheErrorCodesRepliesCarry) {
  // --error-codes must print the names in exactly kErrorCodes order, and "failed" must come first.
  auto listed = testing::run_program({ORVANE_INVOKE_PATH, "--error-codes"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> names;
  for (const auto& name : nlohmann::json::parse(listed.out)) names.push_back(name.get<std::string>());
  std::vector<std::string> table;
  for (const auto& entry : kErrorCodes) table.emplace_back(entry.name);
  EXPECT_EQ(names, table);
  EXPECT_EQ(names.front(), "failed");
  EXPECT_EQ(testing::run_program({ORVANE_INVOKE_PATH, "--error-codes", "extra"}).exit_code, 2);
}

}  // namespace
}  // namespace orvane
