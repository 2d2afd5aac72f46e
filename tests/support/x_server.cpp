/*
 * Starts private X servers and line-driven child processes for desktop tests, and stops them
 * again. Every child comes from spawn, which takes stdin and stdout from given descriptors or
 * /dev/null, always discards stderr, and puts the child in its own process group so end() can
 * signal the whole group. An XServer is made by start(), which hands the server a pipe as fd 3,
 * reads the display number written there, and ends the server if none arrives in time. LineProcess
 * keeps pipes to a child's stdin and stdout and buffers output until a whole line is there.
 */
#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::testing {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Entries named in extra replace inherited ones of the same name; every other inherited variable
// is kept unchanged.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    if (extra.count(key) == 0) env.push_back(entry);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

// The pointers point into texts, so texts must outlive the result and must not be resized.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Spawns `argv`; the child's standard streams come from `fds` (-1: /dev/null), plus `extra_fd` kept as fd 3.
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env, int in, int out,
            int extra_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // One /dev/null descriptor serves every stream left unset, and stderr always. The parent closes
  // it after spawning, while the child's copies stay open.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, in >= 0 ? in : null, 0);
  posix_spawn_file_actions_adddup2(&actions, out >= 0 ? out : null, 1);
  posix_spawn_file_actions_adddup2(&actions, null, 2);
  // dup2 onto fd 3 leaves the copy open across exec, even though the callers' pipe ends are
  // O_CLOEXEC.
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A pgroup of 0 starts a new group whose id is the child's pid, so kill(-pid) in end() reaches
  // the server and anything it starts.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  auto args = pointers(argv);
  auto env_texts = environment_with(env);
  auto envp = pointers(env_texts);
  pid_t pid = -1;
  // posix_spawnp searches PATH, so bare names such as Xvfb and Xorg work. args and envp point into
  // argv and env_texts, which are still alive here.
  const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(null);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  return pid;
}

// Sends SIGTERM to the whole group, then checks up to 50 times at 20 ms intervals, about one
// second, for the leader to exit. If it has not, it sends SIGKILL and does a blocking wait. A pid
// of 0 or below is skipped, so kill_now followed by the destructor ends the server only once.
void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Reads the display number a server writes to -displayfd.
std::optional<std::string> read_display(int fd, std::chrono::seconds wait) {
  std::string text;
  const auto deadline = Clock::now() + wait;
  // Polls in 100 ms slices until the deadline and accumulates reads until a newline arrives. The
  // text before it becomes ":N": "1\n" gives ":1".
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // End of file or a read error means the server went away without writing a number.
    if (got <= 0) return std::nullopt;
    text.append(buffer, static_cast<size_t>(got));
    if (text.find('\n') != std::string::npos) return ":" + text.substr(0, text.find('\n'));
  }
  return std::nullopt;
}

std::unique_ptr<XServer> start(std::vector<std::string> argv, const fs::path& folder, std::string& why);

}  // namespace

XServer::XServer(pid_t pid, std::string display, fs::path folder)
    : pid_(pid), display_(std::move(display)), folder_(std::move(folder)) {}

// kill_now runs first, so the server is gone before its folder is removed. When
// kill_keeping_display took them over, the display's socket and lock are removed too. display_ is
// ":N", so substr(1) is N.
XServer::~XServer() {
  kill_now();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  if (holds_display_) {
    fs::remove("/tmp/.X11-unix/X" + display_.substr(1), ignored);
    fs::remove("/tmp/.X" + display_.substr(1) + "-lock", ignored);
  }
}

// An X server takes the first display number whose lock file does not name a
// live process. The lock is made to name this one before the server is killed
// (a rename, so it never goes missing) and a killed server leaves it in place.
void XServer::kill_keeping_display() {
  const std::string lock = "/tmp/.X" + display_.substr(1) + "-lock";
  // The new lock is written under a per-process name and then renamed over the server's lock. The
  // lock path therefore always exists and switches in one step to naming this test process, which
  // stays alive.
  const std::string ours = lock + ".held-" + std::to_string(getpid());
  char text[16];
  // The pid is right-aligned in ten characters and followed by a newline. Those 11 characters and
  // the terminator fit in 16 bytes.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  {
    // The temporary stream is closed at the end of this block, so the text is written before the
    // rename.
    std::ofstream(ours) << text;
  }
  if (std::rename(ours.c_str(), lock.c_str()) != 0) throw std::runtime_error("cannot take over " + lock);
  // From here on, the destructor removes this lock and the display's socket.
  holds_display_ = true;
  ::kill(-pid_, SIGKILL);
  // SIGKILL gives the server no chance to remove the lock, which now names this process. The wait
  // reaps it, and pid_ = -1 makes later kill_now calls do nothing.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void XServer::kill_now() {
  end(pid_);
  pid_ = -1;
}

namespace {
// The write end is closed in the parent right after spawning, so a server that dies makes the read
// see end of file instead of waiting the full 20 seconds.
std::unique_ptr<XServer> start(std::vector<std::string> argv, const fs::path& folder, std::string& why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = spawn(std::move(argv), {}, -1, -1, fds[1]);
  close(fds[1]);
  auto display = read_display(fds[0], std::chrono::seconds(20));
  close(fds[0]);
  if (!display) {
    // A server that wrote no display is ended, and nullptr is returned with the reason in why.
    end(pid);
    why = "the X server did not start";
    return nullptr;
  }
  // The server keeps running; the returned object owns it and stops it when destroyed.
  return std::unique_ptr<XServer>(new XServer(pid, *display, folder));
}
}  // namespace

// "-displayfd 3" matches the fd where spawn places the pipe's write end. The folder passed is
// empty, since Xvfb is given no files.
std::unique_ptr<XServer> XServer::start_xvfb(const std::string& screen) {
  std::string why;
  auto server = start({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {}, why);
  // Unlike start_xorg, a failed start throws instead of returning nullptr.
  if (!server) throw std::runtime_error(why);
  return server;
}

std::unique_ptr<XServer> XServer::start_xorg(const std::string& config, std::string& why) {
  // Xorg here needs an effective uid of 0 and the dummy driver. Without either, it returns nullptr
  // with the reason, and the caller decides what to do.
  if (geteuid() != 0) {
    why = "Xorg with the dummy driver needs root here";
    return nullptr;
  }
  if (!fs::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
    why = "the dummy video driver is not installed";
    return nullptr;
  }
  // The config, an empty conf.d and the log all live in one fresh folder, which the XServer
  // removes when destroyed.
  char pattern[] = "/tmp/orvane-xorg-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  std::ofstream(folder / "xorg.conf") << config;
  fs::create_directories(folder / "conf.d");
  return start({"Xorg", "-displayfd", "3", "-config", (folder / "xorg.conf").string(), "-configdir",
                (folder / "conf.d").string(), "-logfile", (folder / "xorg.log").string(), "-noreset", "-nolisten",
                "tcp", "-novtswitch", "-sharevts"},
               folder, why);
}

// out carries the child's stdout to the parent, and in carries the parent's writes to the child's
// stdin. The parent closes the child's ends so that end of file reaches each side.
LineProcess::LineProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int out[2];
  int in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = spawn(argv, env, in[0], out[1], -1);
  close(out[1]);
  close(in[0]);
  out_ = out[0];
  in_ = in[1];
}

// Closing stdin first lets a child that reads until end of file finish on its own before end()
// signals its group.
LineProcess::~LineProcess() {
  close(in_);
  close(out_);
  end(pid_);
}

// Buffered lines are returned before any new read, so one read holding several lines serves
// several calls; the newline is dropped. The remaining time is recomputed each round. A partial
// line still pending at the deadline stays buffered for the next call.
std::optional<std::string> LineProcess::next_line(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (true) {
    if (auto at = buffered_.find('\n'); at != std::string::npos) {
      std::string line = buffered_.substr(0, at);
      buffered_.erase(0, at + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    // End of file or a read error returns nothing, even when part of a line is buffered.
    if (got <= 0) return std::nullopt;
    buffered_.append(buffer, static_cast<size_t>(got));
  }
}

// The line is sent in a single write; a partial or failed write throws.
void LineProcess::send_line(const std::string& line) {
  const std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the fixture");
  }
}

// stdin and stdout go to /dev/null, and the wait has no time limit. A death by signal gives 128
// plus the signal number, as in run_program.
int run_with_env(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  pid_t pid = spawn(argv, env, -1, -1, -1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace orvane::testing
