// Writes to a pipe whose reader is gone.
#include <sys/wait.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace orvane::platform {
namespace {

// sigpending lists signals raised while blocked and not yet delivered; a pending SIGPIPE would
// fire as soon as the mask is lifted.
bool sigpipe_pending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipe_blocked() {
  sigset_t mask;
  // A null new set only reads the current mask and changes nothing.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

// Runs in a child so that a write which raises SIGPIPE ends the child, not the test.
TEST(PipeWrite, AClosedReaderFailsTheWriteInsteadOfEndingTheProcess) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::array<int, 2> fds{};
    // Each distinct exit code names the check that failed, so the parent's status shows which one
    // it was.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) ::_exit(10);
    UniqueFd read(fds[0]);
    UniqueFd write(fds[1]);
    // With no reader left the write fails with EPIPE and, unless prevented, raises SIGPIPE, whose
    // default action ends the process.
    read.reset();
    const Status written = write_to_pipe(write.get(), "go");
    if (written.ok()) ::_exit(11);
    if (sigpipe_pending()) ::_exit(12);
    if (sigpipe_blocked()) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A death by signal means SIGPIPE reached the child.
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PipeWrite, AReaderGetsTheBytes) {
  std::array<int, 2> fds{};
  ASSERT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
  UniqueFd read(fds[0]);
  UniqueFd write(fds[1]);
  ASSERT_TRUE(write_to_pipe(write.get(), "go").ok());
  std::array<char, 4> got{};
  ASSERT_EQ(::read(read.get(), got.data(), got.size()), 2);
  EXPECT_EQ(std::string_view(got.data(), 2), "go");
  // After the write the mask must be as it was, with SIGPIPE not left blocked.
  EXPECT_FALSE(sigpipe_blocked());
}

}  // namespace
}  // namespace orvane::platform
