// The registry of running commands by run id, so the page's Stop can end one.
#include "commands/shell_runs.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace orvane::commands {

namespace {

// Stops whose run has not begun yet; the oldest are forgotten first.
constexpr size_t kEarlyStopsKept = 64;

// Shared by all runs: `running` holds the cancel of each live run under its id (a multimap, so two
// runs with one id both stay reachable); `early_stops` holds ids stopped before their run began.
// Both change only under `lock`.
struct Registry {
  std::mutex lock;
  std::multimap<std::string, std::shared_ptr<platform::RunCancel>> running;
  std::deque<std::string> early_stops;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

ShellRun::ShellRun(std::string run_id) : run_id_(std::move(run_id)) {
  if (run_id_.empty()) return;
  cancel_ = std::make_shared<platform::RunCancel>();
  auto& r = registry();
  std::lock_guard guard(r.lock);
  // A stop that came first is used up here: the run starts cancelled, and the id leaves the list
  // so a later run with that id is not stopped too.
  auto early = std::find(r.early_stops.begin(), r.early_stops.end(), run_id_);
  if (early != r.early_stops.end()) {
    r.early_stops.erase(early);
    cancel_->cancel();
  }
  r.running.emplace(run_id_, cancel_);
}

ShellRun::~ShellRun() {
  if (!cancel_) return;
  auto& r = registry();
  std::lock_guard guard(r.lock);
  auto [from, to] = r.running.equal_range(run_id_);
  for (auto it = from; it != to; ++it) {
    // Matches by cancel object, not id, so only this run's entry leaves when runs share an id.
    if (it->second == cancel_) {
      r.running.erase(it);
      break;
    }
  }
}

void cancel_shell_run(const std::string& run_id) {
  if (run_id.empty()) return;
  auto& r = registry();
  std::lock_guard guard(r.lock);
  auto [from, to] = r.running.equal_range(run_id);
  // No live run has this id yet, so the stop waits; the 65th waiting stop pushes out the oldest.
  if (from == to) {
    r.early_stops.push_back(run_id);
    if (r.early_stops.size() > kEarlyStopsKept) r.early_stops.pop_front();
    return;
  }
  for (auto it = from; it != to; ++it) it->second->cancel();
}

Reply cancel_shell_command(std::string run_id) {
  cancel_shell_run(run_id);
  return json(nullptr);
}

}  // namespace orvane::commands
