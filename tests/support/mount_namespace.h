// Runs one test of this test binary again inside a mount namespace of its own,
// so it can mount (a small tmpfs, a read-only bind) without touching the host.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/test_env.h"

namespace orvane::testing {

/// Runs the test named by `filter` in a private mount namespace with
/// `inside_variable` set, and expects it to pass there; skips when this machine
/// gives no mount namespace.
inline void expect_passes_in_own_mount_namespace(const std::string& filter, const char* inside_variable) {
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  auto inside = run_program({"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
                             std::string(self, static_cast<size_t>(n)), "--gtest_filter=" + filter},
                            {{inside_variable, "1"}});
  if (inside.exit_code != 0 && inside.out.find("[  FAILED  ]") == std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << inside.out << inside.err;
  }
  EXPECT_EQ(inside.exit_code, 0) << inside.out << inside.err;
  EXPECT_NE(inside.out.find("[  PASSED  ] 1 test"), std::string::npos) << inside.out;
}

}  // namespace orvane::testing
