// The machine's size as the vision status reads it: the memory line of
// /proc/meminfo's text, and the real machine's facts.
#include "platform/machine_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane::platform {
namespace {

TEST(MachineFacts, TotalMemoryFromTheMeminfoText) {
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"MemTotal:       16303508 kB\nMemFree:         1093768 kB\n", 15921},
      {"MemFree:         1093768 kB\nMemTotal:        8388608 kB\n", 8192},
      {"MemTotal:            1023 kB\n", 0},  // under one MiB
      {"MemTotal:  kB\n", 0},
      {"SwapTotal:  2097152 kB\n", 0},
      {" MemTotal:  2097152 kB\n", 0},  // only a line that starts with the key
      {"", 0},
  };
  for (const auto& [text, mb] : cases) EXPECT_EQ(meminfo_total_mb(text), mb) << text;
}

TEST(MachineFacts, TheRealMachineHasMemoryAndAProcessor) {
  const MachineFacts facts = system_machine_facts();
  EXPECT_GT(facts.total_ram_mb(), 0u);
  EXPECT_GE(facts.cpu_threads(), 1u);
}

}  // namespace
}  // namespace orvane::platform
