// Every failure carries its kind beside its sentence: each module's error kinds
// reach the reply as their code, through the real command table, and the names
// on the wire are the ones the page's generated list holds.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "router/router.h"
#include "support/test_env.h"

namespace orvane {
namespace {

// One table row: the command to call, the arguments it gets, and the wire name its failure's code
// must have.
struct CodeCase {
  std::string command;
  json args;
  std::string code;
};

// Turns the router's callback into a blocking call, so sync and async commands can be checked the
// same way. The resolver fills a promise, and get() waits until that happens. The promise is
// captured by reference; this holds because get() cannot return before set_value has run.
Reply call(const Router& router, const std::string& name, const json& args) {
  std::promise<Reply> done;
  auto reply = done.get_future();
  router.invoke(name, args, [&done](Reply r) { done.set_value(std::move(r)); });
  return reply.get();
}

TEST(ErrorCodes, EachKindOfFailureReachesTheReplyWithItsCode) {
  testing::TempHome home;
  const Router router(app::command_table(app::system_seams()));
  // The label is a single space, so a blank-looking label must be refused as invalid_input.
  const json key_without_label = {{"provider", "openai"}, {"label", " "}, {"secret", "sk-x"}, {"preview", "sk-x"}};
  // "assess_Command" differs from a real name only in one capital, so it must fail as
  // unknown_command. The 4100-character command must be refused as invalid_request rather than
  // assessed.
  const std::vector<CodeCase> cases = {
      {"assess_command", {{"command", "rm -rf /"}}, "blocked"},
      {"assess_command", {{"command", "ls && rm x"}}, "blocked"},
      {"assess_command", {{"command", std::string(4100, 'a')}}, "invalid_request"},
      {"read_file", {{"path", "../outside.txt"}}, "outside_area"},
      {"read_file", {{"path", "chat/.ssh/id"}}, "credential_path"},
      {"credentials_delete", {{"id", "never-saved"}}, "not_found"},
      {"credentials_save", {{"input", key_without_label}}, "invalid_input"},
      {"simulate_mouse_click", {{"x", 1.5}, {"y", 1}}, "invalid_args"},
      {"assess_Command", {{"command", "ls"}}, "unknown_command"},
      {"read_file", {{"path", "chat/missing.txt"}}, "failed"},
  };
  // ASSERT_FALSE stops at the first case that unexpectedly succeeds. The message prints only 60
  // characters of the arguments, so the long command does not flood the output.
  for (const auto& c : cases) {
    Reply reply = call(router, c.command, c.args);
    ASSERT_FALSE(reply.ok()) << c.command << " " << c.args.dump().substr(0, 60);
    EXPECT_EQ(error_code_name(reply.error().code), c.code) << c.command << ": " << reply.error().message;
  }
}

TEST(ErrorCodes, EveryCodeHasOneDistinctName) {
  std::set<std::string_view> names;
  std::set<ErrorCode> codes;
  // insert(...).second is false when the value is already in the set, so a repeated name or code
  // fails at that row. The last check proves error_code_name maps each code back to the name
  // listed with it.
  for (const auto& [code, name] : kErrorCodes) {
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(codes.insert(code).second) << name;
    EXPECT_EQ(error_code_name(code), name);
  }
}

}  // namespace
}  // namespace orvane
