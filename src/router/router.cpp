#include "router/router.h"

#include <exception>

#include "runtime/runtime.h"

namespace orvane {

Router::Router(std::vector<CommandSpec> table) : table_(std::move(table)) {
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
    resolve(make_error("command " + name + " not found"));
    return;
  }
  const CommandSpec& spec = table_[found->second];
  if (spec.mode == Mode::Sync) {
    resolve(run_guarded(spec, args));
    return;
  }
  auto task = [&spec, args = std::move(args), resolve = std::move(resolve)] { resolve(run_guarded(spec, args)); };
  if (spec.mode == Mode::Blocking) {
    runtime::spawn_blocking(std::move(task));
  } else {
    runtime::spawn(std::move(task));
  }
}

Reply Router::invoke_inline(const std::string& name, const json& args) const {
  auto found = index_.find(name);
  if (found == index_.end()) return make_error("command " + name + " not found");
  return run_guarded(table_[found->second], args);
}

}  // namespace orvane
