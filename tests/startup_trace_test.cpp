// The start-up trace the cold-start benchmark reads: one "<name> <ns>" line
// per moment, the first time it happens only, in a file that starts empty.
#include "core/startup_trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_env.h"

namespace orvane::startup {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StartupTrace, WritesEachMomentOnceAsItHappens) {
  orvane::testing::TempHome dir;
  auto path = dir.home() / "trace";
  {
    std::ofstream old(path);
    old << "first-reply 1\nleft from an earlier run\n";
  }
  Trace trace(path.c_str());
  trace.mark_at(Moment::Start, 100);
  trace.mark_at(Moment::FirstAsset, 300);
  trace.mark_at(Moment::Window, 200);
  trace.mark_at(Moment::FirstAsset, 400);  // a later asset is not the first
  EXPECT_EQ(read_all(path), "start 100\nfirst-asset 300\nwindow 200\n");
  trace.mark_at(Moment::FirstReply, 9'000'000'000'123);
  trace.mark_at(Moment::Start, 500);
  EXPECT_EQ(read_all(path), "start 100\nfirst-asset 300\nwindow 200\nfirst-reply 9000000000123\n");
}

TEST(StartupTrace, WithoutAUsableFileMarksDoNothing) {
  orvane::testing::TempHome dir;
  Trace unset(nullptr);
  Trace empty("");
  Trace unopenable((dir.home() / "missing" / "trace").c_str());
  for (Trace* trace : {&unset, &empty, &unopenable}) trace->mark(Moment::Start);
  EXPECT_TRUE(std::filesystem::is_empty(dir.home()));
}

}  // namespace
}  // namespace orvane::startup
