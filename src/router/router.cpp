// The router: dispatch by exact name on the mode's road, and one reply per call
// even when a handler throws.
#include "router/router.h"

#include <deque>
#include <exception>
#include <mutex>

#include "runtime/runtime.h"

namespace orvane {

// Serial calls in arrival order: at most one drains the queue on the blocking
// pool at a time, and it stops when the queue is empty.
class Router::SerialLane : public std::enable_shared_from_this<SerialLane> {
 public:
  void push(std::function<void()> task) {
    {
      std::lock_guard guard(mutex_);
      queue_.push_back(std::move(task));
      if (draining_) return;
      draining_ = true;
    }
    runtime::spawn_blocking([lane = shared_from_this()] { lane->drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard guard(mutex_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();  // a serial task never throws: run_guarded catches
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
};

Router::Router(std::vector<CommandSpec> table)
    : table_(std::move(table)), serial_(std::make_shared<SerialLane>()) {
  for (size_t i = 0; i < table_.size(); ++i) index_.emplace(table_[i].name, i);
}

Reply run_guarded(const CommandSpec& spec, const json& args) {
  try {
    return spec.run(args);
  } catch (const std::exception& e) {
    return make_error("command " + spec.name + " failed: " + e.what());
  } catch (...) {
    return make_error("command " + spec.name + " failed: unknown error");
  }
}

void Router::invoke(const std::string& name, json args, Resolver resolve) const {
  auto found = index_.find(name);
  if (found == index_.end()) {
    resolve(make_error("command " + name + " not found", ErrorCode::UnknownCommand));
    return;
  }
  const CommandSpec& spec = table_[found->second];
  if (auto too_deep = nesting_error(name, args)) {
    resolve(std::move(*too_deep));
    return;
  }
  if (spec.mode == Mode::Sync) {
    resolve(run_guarded(spec, args));
    return;
  }
  auto task = [&spec, args = std::move(args), resolve = std::move(resolve)] { resolve(run_guarded(spec, args)); };
  if (spec.mode == Mode::Serial) {
    serial_->push(std::move(task));
  } else if (spec.mode == Mode::Blocking) {
    runtime::spawn_blocking(std::move(task));
  } else {
    runtime::spawn(std::move(task));
  }
}

Reply Router::invoke_inline(const std::string& name, const json& args) const {
  auto found = index_.find(name);
  if (found == index_.end()) return make_error("command " + name + " not found", ErrorCode::UnknownCommand);
  if (auto too_deep = nesting_error(name, args)) return std::move(*too_deep);
  return run_guarded(table_[found->second], args);
}

}  // namespace orvane
