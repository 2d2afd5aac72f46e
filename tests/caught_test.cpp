// A blocking command's work run in place: its value passes through, a Result it
// answers stays that Result, and whatever it throws becomes the error text.
#include "core/caught.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvane {
namespace {

TEST(Caught, ValueOrTheThrownText) {
  auto value = caught([] { return 7; });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 7);

  auto failed = caught([]() -> int { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "disk gone");

  auto odd = caught([]() -> int { throw 42; });
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message, "unknown failure");
}

// The work's own error is an answer, not a failure: the caller words only a
// step that died.
TEST(Caught, AnAnsweredErrorIsNotAFailure) {
  auto answered = caught([]() -> Result<std::string> { return make_error("No such file."); });
  ASSERT_TRUE(answered.ok());
  ASSERT_FALSE(answered->ok());
  EXPECT_EQ(answered->error().message, "No such file.");
}

}  // namespace
}  // namespace orvane
