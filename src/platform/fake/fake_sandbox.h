/// A sandbox the test chooses: missing (`available` false, as without bwrap)
/// or present, in which case it records each policy and leaves the program as
/// it was, so a recording launcher still sees the command's own words.
#pragma once

#include <vector>

#include "platform/sandbox.h"

namespace orvane::platform {

class FakeSandbox final : public Sandbox {
 public:
  explicit FakeSandbox(bool present) : present_(present) {}

  bool available() override { return present_; }

  Result<ProcessSpec> confine(const ProcessSpec& spec, const SandboxPolicy& policy) override {
    policies.push_back(policy);
    return spec;
  }

  std::vector<SandboxPolicy> policies;

 private:
  bool present_;
};

}  // namespace orvane::platform
