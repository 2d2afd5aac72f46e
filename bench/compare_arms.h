// Timing shared by the desktop benchmarks: arms run interleaved, each round
// starting from the next arm, so no arm always runs first (or after a warm
// cache of another), and each is printed against the first as min and median.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::bench {

inline double ms_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Stats {
  double min, median;
};

inline Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

using Arm = std::pair<std::string, std::function<void()>>;

// Runs the arms `rounds` times in rotating order and prints each against the
// first; answers each arm's figures.
inline std::vector<Stats> compare(const std::string& title, int rounds, const std::vector<Arm>& arms) {
  std::vector<std::vector<double>> times(arms.size());
  for (const auto& arm : arms) arm.second();  // warm up
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < arms.size(); ++i) {
      const size_t a = (static_cast<size_t>(r) + i) % arms.size();
      times[a].push_back(ms_of(arms[a].second));
    }
  }
  const Stats base = stats(times[0]);
  std::printf("%s (%d rounds)\n", title.c_str(), rounds);
  std::vector<Stats> figures;
  for (size_t a = 0; a < arms.size(); ++a) {
    const Stats s = stats(times[a]);
    figures.push_back(s);
    std::printf("  %-46s min %9.3f ms  median %9.3f ms  ratio min %.2fx median %.2fx\n", arms[a].first.c_str(), s.min,
                s.median, s.min / base.min, s.median / base.median);
  }
  return figures;
}

}  // namespace orvane::bench
