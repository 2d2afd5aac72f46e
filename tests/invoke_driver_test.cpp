// The orvane-invoke driver and get_system_info through the real command table.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_env.h"

namespace orvane {
namespace {
using testing::run_invoke;
using testing::TempHome;

TEST(InvokeDriver, SystemInfoReportsThisPlatformAndTheWorkspaceRoot) {
  TempHome home;
  auto result = run_invoke("get_system_info");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, R"({"os":"linux","arch":"x86_64","family":"unix","workspace_root":")" +
                            (home.app_data() / "workspaces").string() + "\"}");
  EXPECT_TRUE(std::filesystem::is_directory(home.app_data() / "workspaces"));
  auto mode = std::filesystem::status(home.app_data()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(InvokeDriver, DataHomeRules) {
  TempHome home;
  // An absolute XDG_DATA_HOME wins; a relative one falls back to HOME.
  auto custom = run_invoke("get_system_info", std::nullopt, {{"XDG_DATA_HOME", (home.home() / "xdg").string()}});
  EXPECT_NE(custom.out.find((home.home() / "xdg" / "OrvaneBot" / "workspaces").string()), std::string::npos);
  auto relative = run_invoke("get_system_info", std::nullopt, {{"XDG_DATA_HOME", "rel/dir"}});
  EXPECT_NE(relative.out.find((home.app_data() / "workspaces").string()), std::string::npos);
  auto none = run_invoke("get_system_info", std::nullopt, {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "Invalid request: no local data directory on this system");
}

TEST(InvokeDriver, ErrorsAndUsage) {
  TempHome home;
  auto unknown = run_invoke("get_system_info2");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "command get_system_info2 not found");
  EXPECT_EQ(run_invoke("get_system_info", std::string("{not json")).exit_code, 2);
  EXPECT_EQ(testing::run_program({ORVANE_INVOKE_PATH}).exit_code, 2);
}

}  // namespace
}  // namespace orvane
