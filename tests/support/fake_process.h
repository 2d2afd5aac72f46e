// A process launcher the test controls: `run` answers a set outcome, `spawn`
// hands out numbered children and remembers what it was asked to start.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace orvane::testing {

// Fakes for the process launcher and its children that tests set up and inspect. `run` records
// each spec and returns `run_answer`. `spawn` records each spec, fails with `spawn_failure` when
// it is set, and otherwise calls `on_spawn` and returns a `FakeChild` numbered from `next_pid`.
// Each child writes its signals, kill and detach into a `FakeChildLog` that is shared with
// `children`, so the test can still read it after the child object is gone. `wait` ignores its
// timeout and returns whatever `exit_code` holds.
struct FakeChildLog {
  std::vector<int> signals;
  bool killed = false;
  bool detached = false;
};

class FakeChild final : public platform::ChildProcess {
 public:
  FakeChild(uint32_t pid, std::shared_ptr<FakeChildLog> log) : pid_(pid), log_(std::move(log)) {}
  uint32_t pid() const override { return pid_; }
  std::optional<int> wait(std::chrono::milliseconds) override { return exit_code; }
  Status signal(int signal_number) override {
    log_->signals.push_back(signal_number);
    // Only the matching signal sets an exit code, in the shell's style: `exits_on_signal = 15`
    // gives 143.
    if (exits_on_signal == signal_number) exit_code = 128 + signal_number;
    return ok_status();
  }
  void kill() override { log_->killed = true; }
  void detach() override { log_->detached = true; }
  std::optional<int> exit_code;
  std::optional<int> exits_on_signal;  // the program ends when it gets this signal

 private:
  uint32_t pid_;
  std::shared_ptr<FakeChildLog> log_;
};

class FakeProcessLauncher final : public platform::ProcessLauncher {
 public:
  Result<platform::ProcessOutcome> run_answer = platform::ProcessOutcome{};
  std::optional<std::string> spawn_failure;
  uint32_t next_pid = 4242;
  std::function<void(const platform::ProcessSpec&)> on_spawn;  // e.g. open a stub endpoint

  std::vector<platform::ProcessSpec> ran;
  std::vector<platform::ProcessSpec> spawned;
  // One entry per successful spawn, so it can be shorter than `spawned` when spawns fail.
  std::vector<std::shared_ptr<FakeChildLog>> children;

  Result<platform::ProcessOutcome> run(const platform::ProcessSpec& spec, const platform::CaptureLimits&) override {
    ran.push_back(spec);
    return run_answer;
  }

  Result<std::unique_ptr<platform::ChildProcess>> spawn(const platform::ProcessSpec& spec) override {
    spawned.push_back(spec);
    // A failed spawn is still listed in `spawned`, but it uses no pid and creates no log.
    if (spawn_failure) return make_error(*spawn_failure);
    if (on_spawn) on_spawn(spec);
    children.push_back(std::make_shared<FakeChildLog>());
    return std::unique_ptr<platform::ChildProcess>(std::make_unique<FakeChild>(next_pid++, children.back()));
  }
};

}  // namespace orvane::testing
