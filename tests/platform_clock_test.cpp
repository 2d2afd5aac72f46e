// The clock seam: the conversions every stored stamp and key id go through,
// the fake in place of the host's clock and back, and users that read "now"
// from it (key ids within one tick, the fetcher's deadline).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "credentials/commands.h"
#include "platform/clock.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_http_client.h"
#include "platform/fake/seams_of.h"
#include "research/page_fetch.h"
#include "support/test_env.h"

namespace orvane::platform {
namespace {
using namespace std::chrono_literals;
using std::chrono::system_clock;

// Prints an unsigned 128-bit value as base-10 text, which the standard streams and std::to_string
// cannot do; each digit is put in front of the ones before it, so 120 gives "0", then "20", then
// "120", and the do-while makes zero come out as "0" rather than "".
std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

TEST(Clock, NowIsUnixTimeFromTheClockInUseAndZeroBefore1970) {
  struct Case {
    system_clock::time_point wall;
    uint64_t ms;
    std::string ns;
  };
  const system_clock::time_point epoch{};
  // Whole milliseconds are cut, not rounded, so 1999999 ns is 1 ms; any time before the epoch, one
  // nanosecond or a whole day, reads as 0 in both units.
  const std::vector<Case> cases = {
      {epoch, 0, "0"},
      {epoch + 1999999ns, 1, "1999999"},
      {epoch - 1ns, 0, "0"},
      {epoch - 86400s, 0, "0"},
      {epoch + 1765670400123456789ns, 1765670400123, "1765670400123456789"},
  };
  fake::FakeClock fake;
  // Declared after the fake, so it is destroyed first and the fake outlives its time as the clock
  // in use.
  ScopedClock in_use(fake);
  for (const auto& c : cases) {
    fake.set_wall(c.wall);
    // The nanosecond text is attached so a failing case can be told apart from the others.
    EXPECT_EQ(now_ms(), c.ms) << c.ns;
    EXPECT_EQ(decimal(now_ns()), c.ns);
  }
}

TEST(Clock, AScopedClockIsInUseOnlyWhileItLives) {
  // Read from the host directly, outside the fake's scope, as a lower bound for the host time read
  // afterwards.
  const auto before = system_clock::now();
  {
    fake::FakeClock fake(system_clock::time_point{} + 5s);
    ScopedClock in_use(fake);
    EXPECT_EQ(now_ms(), 5000u);
    const auto start = steady_now();
    // advance moves wall and steady time together, as the next two checks show: both move by 250
    // ms.
    fake.advance(250ms);
    EXPECT_EQ(steady_now() - start, 250ms);
    EXPECT_EQ(now_ms(), 5250u);
    fake.set_wall(system_clock::time_point{} + 1s);
    EXPECT_EQ(steady_now() - start, 250ms) << "setting the wall time leaves steady time alone";
  }
  const auto ms_since_epoch = [](system_clock::time_point t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
  };
  // With the scope gone, now_ms reads the host clock again and must fall between the two host
  // readings.
  const uint64_t now = now_ms();
  EXPECT_GE(now, ms_since_epoch(before));
  EXPECT_LE(now, ms_since_epoch(system_clock::now()));
  EXPECT_EQ(&clock(), &host_clock());
}

TEST(ClockUsers, KeysSavedInOneTickOrAfterTheClockSteppedBackGetTheirOwnIds) {
  testing::TempHome home;
  // Key ids take the nanosecond count and created_at the millisecond count of this instant.
  fake::FakeClock fake(system_clock::time_point{} + 1700000000000000000ns);
  ScopedClock in_use(fake);
  auto save = [](const std::string& label) {
    auto saved = credentials::credentials_save(fake::seams_of(system_file_system()),
                                               {"openai", label, "sk-" + label, "sk-...", {}, {}});
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().message);
    // An empty json on failure lets the test go on to its checks; the failure is already recorded.
    return saved.ok() ? *saved : json();
  };
  const json first = save("a");
  const json second = save("b");
  // One nanosecond before the first save, so the clock has gone back.
  fake.set_wall(system_clock::time_point{} + 1699999999999999999ns);
  const json third = save("c");
  EXPECT_EQ(first["id"], "openai-1700000000000000000");
  EXPECT_EQ(first["created_at"], 1700000000000u);
  // The first id is taken, so the same tick yields the nanosecond count plus one.
  EXPECT_EQ(second["id"], "openai-1700000000000000001") << "the next free id in the same tick";
  // Stepping back gives an earlier count that no saved key holds yet, so it is used as it is.
  EXPECT_EQ(third["id"], "openai-1699999999999999999");
  EXPECT_EQ(third["created_at"], 1699999999999u);
}

TEST(ClockUsers, TheFetchDeadlineIsFifteenSecondsFromTheClocksNow) {
  fake::FakeClock fake;
  // Advanced before the fake is put in use, so its steady time already stands 42 s past the steady
  // clock's epoch.
  fake.advance(42s);
  ScopedClock in_use(fake);
  fake::HttpScript script;
  HttpHead head;
  head.status = 200;
  head.content_type = "text/html";
  script.pages["https://a.example/"] = {head, "<p>hi</p>", {}};
  ASSERT_TRUE(research::fetch_page("https://a.example/", script.factory()).ok());
  ASSERT_EQ(script.seen.size(), 1u);
  // The fetcher's deadline is its steady now, 42 s, plus 15 s.
  EXPECT_EQ(script.seen[0].deadline, std::chrono::steady_clock::time_point{} + 42s + 15s);
}

}  // namespace
}  // namespace orvane::platform
