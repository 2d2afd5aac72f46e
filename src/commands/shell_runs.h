/// The commands running now, by the run id the page gave them, so that the
/// page's Stop can end one: `cancel_shell_command` fires the run's cancel and
/// the launcher ends the program's whole group. A stop that arrives before its
/// run has begun is remembered (the latest 64 of them), so the run ends at once.
#pragma once

#include <memory>
#include <string>

#include "platform/process.h"
#include "router/router.h"

namespace orvane::commands {

/// One registered run; it leaves the registry when this goes out of scope.
class ShellRun {
 public:
  explicit ShellRun(std::string run_id);
  ~ShellRun();
  ShellRun(const ShellRun&) = delete;
  ShellRun& operator=(const ShellRun&) = delete;

  /// The cancel to hand to the launcher; null without a run id.
  const platform::RunCancel* cancel() const { return cancel_.get(); }

 private:
  std::string run_id_;
  std::shared_ptr<platform::RunCancel> cancel_;
};

/// Ends the run with this id, or remembers the stop until it begins.
void cancel_shell_run(const std::string& run_id);

/// Command `cancel_shell_command`: stops the run named by "runId"; null.
Reply cancel_shell_command(std::string run_id);

}  // namespace orvane::commands
