// Host logging: the filter directives and the exact line format.
#include "core/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace orvane::log {
namespace {

// One parameter row: a directive string, the target and level asked about, and whether the line
// should be shown.
struct FilterCase {
  const char* directives;
  const char* target;
  Level level;
  bool shown;
};

// Lets gtest name a failing parameter by its directives and target instead of raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << '"' << c.directives << "\" " << c.target; }

class LogFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilter, DecidesLikeTheDirectivesSay) {
  const auto& c = GetParam();
  // set_filter changes process-wide state, so each case sets its own directives before asking.
  set_filter(c.directives);
  EXPECT_EQ(enabled(c.target, c.level), c.shown) << c.directives << " / " << c.target;
}

// A space after a comma is tolerated and level names match in any case. "off" silences even
// errors, and the more specific updater target overrides the bare "info".
INSTANTIATE_TEST_SUITE_P(
    Directives, LogFilter,
    ::testing::Values(
        // Unset: errors only.
        FilterCase{"", "orvane_desktop", Level::Error, true}, FilterCase{"", "orvane_desktop", Level::Warn, false},
        FilterCase{"", "Gtk", Level::Warn, false},
        // A target covers its children, not names that merely start alike.
        FilterCase{"orvane_desktop=info", "orvane_desktop", Level::Info, true},
        FilterCase{"orvane_desktop=info", "orvane_desktop::credentials", Level::Info, true},
        FilterCase{"orvane_desktop=info", "orvane_desktop::credentials", Level::Debug, false},
        FilterCase{"orvane_desktop=info", "orvane_desktopx", Level::Info, false},
        FilterCase{"orvane_desktop=info", "WebKit", Level::Warn, false},
        // A bare level applies to all; the most specific directive wins.
        FilterCase{"warn", "Gtk", Level::Warn, true}, FilterCase{"warn", "orvane_desktop", Level::Info, false},
        FilterCase{"info, orvane_desktop::updater=error", "orvane_desktop::updater", Level::Info, false},
        FilterCase{"info,orvane_desktop::updater=error", "orvane_desktop", Level::Info, true},
        FilterCase{"orvane_desktop=off", "orvane_desktop", Level::Error, false},
        FilterCase{"orvane_desktop=INFO", "orvane_desktop", Level::Info, true},
        // Unknown levels are ignored rather than opening the filter.
        FilterCase{"orvane_desktop=loud", "orvane_desktop", Level::Info, false}));

// Each line is a bracketed UTC timestamp ending in Z, the level, and the target, followed by the
// formatted message.
TEST(LogLine, HasTheExactFormat) {
  set_filter("orvane_desktop=info");
  ::testing::internal::CaptureStderr();
  // The {} placeholder is replaced by the argument that follows the format.
  info(kApp, "Global shortcut registered: {}", "Ctrl+Shift+Space");
  warn(kCredentials, "Could not record key usage: {}", "disk full");
  // Debug is below the info filter, so this line must not appear. regex_match needs the whole
  // output to be exactly the two lines.
  debug(kApp, "hidden");
  std::string out = ::testing::internal::GetCapturedStderr();
  std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z INFO orvane_desktop\] Global shortcut registered: Ctrl\+Shift\+Space\n)"
      R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z WARN orvane_desktop::credentials\] Could not record key usage: disk full\n)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
  // Restores the default, which lets only errors through, for the tests that follow.
  set_filter("");
}

}  // namespace
}  // namespace orvane::log
