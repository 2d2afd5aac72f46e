// The shell and file commands through the router, each against a bare baseline
// timed in the same iterations (so both see the same machine load):
// - run_shell_command of `true` (assessment, working-directory checks, spawn,
//   pipes, wait; run in place, as the router's blocking pool runs it) against a bare posix_spawnp and
//   waitpid of `true` ("x_bare");
// - read_file of a 2 MiB file (path rules, read, UTF-8 check, the JSON
//   string) against open/read of the same file into a string ("x_bare").
// Everything runs in a throw-away HOME/XDG_DATA_HOME.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "router/router.h"
#include "temp_home.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 2 * 1024 * 1024;

// The throw-away home with one 2 MiB text file in a workspace.
class BenchHome {
 public:
  BenchHome() {
    fs::create_directories(big_file().parent_path());
    std::ofstream(big_file(), std::ios::binary) << std::string(kReadSize, 'a');
  }
  fs::path big_file() const { return home_.workspace("bench") / "big.txt"; }

 private:
  bench::TempHome home_;
};

BenchHome& bench_home() {
  static BenchHome home;
  return home;
}

const Router& router() {
  static const Router r(app::command_table(app::system_seams()));
  return r;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void bare_spawn_true() { bench::spawn_and_wait({"true"}, false); }

std::string bare_read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes(kReadSize, '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  return bytes;
}

// Times `routed` and `bare` alternately; reports the routed time and the ratio.
template <class Routed, class Bare>
void against_bare(benchmark::State& state, Routed&& routed, Bare&& bare) {
  double routed_total = 0;
  double bare_total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    routed();
    routed_total += seconds_since(start);
    state.PauseTiming();
    start = Clock::now();
    bare();
    bare_total += seconds_since(start);
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bare_us"] = bare_total / n * 1e6;
  state.counters["x_bare"] = routed_total / bare_total;
}

void BareSpawnTrue(benchmark::State& state) {
  bench_home();
  for (auto _ : state) bare_spawn_true();
}
BENCHMARK(BareSpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void RunShellCommandTrue(benchmark::State& state) {
  bench_home();
  const json args = {{"command", "true"}, {"consentToken", "true"}};
  against_bare(
      state,
      [&] {
        Reply reply = router().invoke_inline("run_shell_command", args);
        if (!reply.ok() || (*reply)["exit_code"] != 0) state.SkipWithError("run_shell_command failed");
        benchmark::DoNotOptimize(reply);
      },
      bare_spawn_true);
}
BENCHMARK(RunShellCommandTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ReadFile2MiB(benchmark::State& state) {
  const fs::path file = bench_home().big_file();
  const json args = {{"path", "bench/big.txt"}};
  against_bare(
      state,
      [&] {
        Reply reply = router().invoke_inline("read_file", args);
        if (!reply.ok() || reply->get_ref<const std::string&>().size() != kReadSize) {
          state.SkipWithError("read_file failed");
        }
        benchmark::DoNotOptimize(reply);
      },
      [&] { benchmark::DoNotOptimize(bare_read(file)); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReadSize));
}
BENCHMARK(ReadFile2MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
