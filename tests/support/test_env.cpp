/*
 * Gives host tests a throw-away home folder and a way to run a child program with its output
 * captured. TempHome points HOME and XDG_DATA_HOME at a fresh temporary folder for its lifetime.
 * When it goes, it restores the earlier values, or unsets them, and deletes the folder.
 * run_program builds the child's environment from the current one plus overrides, sends stdout and
 * stderr to pipes and stdin to a file or /dev/null, and drains both pipes until they close. It
 * then reports the exit code. run_invoke runs the invoke driver through run_program.
 */
#include "support/test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

// The process environment, walked to copy every variable the caller does not override.
extern char** environ;

namespace orvane::testing {
namespace fs = std::filesystem;

namespace {
// The value is copied into a string, so later setenv calls cannot change what was saved; nullopt
// means unset, and restore_env turns that back into an unset variable.
std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}
}  // namespace

// The old values are read in the initializer list, before the body replaces them; the destructor
// depends on this order.
TempHome::TempHome() : old_home_(get_env("HOME")), old_xdg_(get_env("XDG_DATA_HOME")) {
  // mkdtemp rewrites the trailing six X's in place, so the pattern lives in a writable string that
  // becomes the folder name after the call.
  std::string pattern = (fs::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

TempHome::~TempHome() {
  // The environment comes back before the deletion, so it returns even if removal fails; a
  // variable that was unset before is unset again.
  restore_env("HOME", old_home_);
  restore_env("XDG_DATA_HOME", old_xdg_);
  // Every filesystem call below takes this error code, so a failure ends the loop or is ignored
  // and nothing throws out of the destructor.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(home_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // owner_all is added to each real directory so remove_all can delete its contents; symlinked
    // directories are skipped, so permissions outside the temporary folder never change.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(home_, ec);
}

// Each key in env replaces the inherited variable of that name, and a nullopt value drops it
// without adding one. For example, {PATH: nullopt, LANG: "C"} leaves the child with no PATH and
// with LANG=C.
InvokeResult run_program(const std::vector<std::string>& argv_in,
                         const std::map<std::string, std::optional<std::string>>& env,
                         const std::optional<std::string>& input) {
  std::vector<std::string> env_strings;
  // The key is everything before the first '='; an entry with no '=' is taken whole as its key.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (env.count(key) == 0) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : env) {
    if (value) env_strings.push_back(key + "=" + *value);
  }
  // These pointers point into env_strings and args, which must stay alive and unresized until
  // posix_spawn returns.
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv_in;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child except the copies dup2 puts on 1 and 2, so no
  // extra write end keeps the parent's reads from ending.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Input goes through an unlinked file: no writer to keep up with the child.
  std::string input_path = "/dev/null";
  // The whole input is written before spawning; a short write loops for the rest, and a failed or
  // zero-byte write throws.
  if (input) {
    char name[] = "/tmp/orvane-input-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    size_t written = 0;
    while (written < input->size()) {
      ssize_t n = ::write(fd, input->data() + written, input->size() - written);
      if (n <= 0) throw std::runtime_error("writing the input failed");
      written += static_cast<size_t>(n);
    }
    ::close(fd);
    input_path = name;
  }
  // The child opens the file itself as fd 0 during the spawn, so the name can be unlinked right
  // after; the open descriptor keeps the data readable.
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] must be a path. It returns an error number rather
  // than setting errno.
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The file is unlinked and the parent's write ends closed before rc is checked, so nothing is
  // left behind on failure. Once the child exits, both pipes reach end of file.
  if (input) ::unlink(input_path.c_str());
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

  InvokeResult result;
  // Both pipes are read together, so a child that fills one pipe while the parent waits on the
  // other cannot stall.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too, because a closed pipe may report only hangup. The read then returns 0
      // and the pipe is retired with a negative fd, which poll ignores.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives its status. A death by signal gives 128 plus the signal number, as shells
  // report it: SIGKILL (9) gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Only one trailing newline is removed: "a\n\n" becomes "a\n".
  if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result;
}

InvokeResult run_invoke(const std::string& name, const std::optional<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& env) {
  // A copy elsewhere (a plain user's run cannot reach a build under /root).
  const char* invoke = std::getenv("ORVANE_INVOKE");
  // ORVANE_INVOKE, when set, overrides the built-in path. args, when present, becomes one single
  // argument and is never split on spaces.
  std::vector<std::string> argv = {invoke != nullptr ? invoke : ORVANE_INVOKE_PATH, name};
  if (args) argv.push_back(*args);
  // No input is passed, so the driver's stdin is /dev/null.
  return run_program(argv, env);
}

}  // namespace orvane::testing
