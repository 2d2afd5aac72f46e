/// The sandbox on Linux: bubblewrap (`bwrap`, found on PATH). The program sees
/// the whole file system (devices included, so /dev/null, terminals and the
/// GPU work), the network and the display as the user does, with the policy's
/// places emptied. Its own PID namespace ends every process it started,
/// self-detaching ones too, when it exits; bwrap dies with the host and with
/// the group kill of the deadline. All capabilities are dropped, also when
/// the host runs as root (bwrap keeps them for root by default), so nothing
/// inside can unmount what hides the emptied places.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/os_error.h"
#include "platform/sandbox.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;

// How long the one probe may take before the sandbox counts as missing.
constexpr std::chrono::seconds kProbeLimit{10};

// 0 when `path` (below `base`) is a program the caller may run, else the error
// number the OS's program start reports.
int runnable(int base, const std::string& path) {
  struct stat st{};
  if (::fstatat(base, path.c_str(), &st, 0) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::faccessat(base, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Looks a program word up the way execvp does (a word with "/" from `base`,
// else along PATH): 0 and the path in `found`, or the error number.
int find_program(const std::string& word, int base, std::string& found) {
  if (word.find('/') != std::string::npos) {
    if (int rc = runnable(base, word); rc != 0) return rc;
    found = word;
    return 0;
  }
  const char* env = std::getenv("PATH");
  std::string_view search = env != nullptr ? env : "/bin:/usr/bin";
  int seen = ENOENT;
  for (;;) {
    size_t colon = search.find(':');
    std::string dir(search.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + word;
    int rc = runnable(base, candidate);
    if (rc == 0) {
      found = candidate;
      return 0;
    }
    if (rc == EACCES) seen = EACCES;
    if (colon == std::string_view::npos) return seen;
    search.remove_prefix(colon + 1);
  }
}

std::vector<std::string> base_arguments(const std::string& bwrap) {
  return {bwrap,        "--die-with-parent", "--unshare-pid", "--new-session", "--cap-drop", "ALL",
          "--dev-bind", "/",                 "/",             "--proc",        "/proc"};
}

class BwrapSandbox final : public Sandbox {
 public:
  bool available() override {
    std::call_once(probed_, [this] { bwrap_ = probe(); });
    return bwrap_.has_value();
  }

  Result<ProcessSpec> confine(const ProcessSpec& spec, const SandboxPolicy& policy) override {
    if (spec.argv.empty()) return make_error("no program to start");
    std::string program;
    const int base = spec.working_directory_fd >= 0 ? spec.working_directory_fd : AT_FDCWD;
    if (int rc = find_program(spec.argv.front(), base, program); rc != 0) return make_error(os_error_message(rc));
    if (!available()) return make_error("the sandbox cannot start on this system");

    ProcessSpec confined{base_arguments(*bwrap_), spec.working_directory, spec.working_directory_fd, {}};
    auto add = [&confined](std::initializer_list<std::string> words) {
      confined.argv.insert(confined.argv.end(), words);
    };
    for (const auto& place : policy.emptied) {
      std::error_code ec;
      fs::path real = fs::canonical(place, ec);
      if (ec) continue;  // nothing there to hide
      if (fs::is_directory(real, ec)) {
        add({"--tmpfs", real.string()});
      } else {
        add({"--ro-bind", "/dev/null", real.string()});
      }
    }
    for (const auto& folder : policy.made) add({"--dir", folder.string()});
    for (const auto& bind : policy.bound) {
      const int number = 3 + static_cast<int>(confined.inherited_fds.size());
      confined.inherited_fds.push_back(bind.folder_fd);
      add({"--bind-fd", std::to_string(number), bind.at.string()});
    }
    if (!policy.working_directory.empty()) add({"--chdir", policy.working_directory.string()});
    confined.argv.push_back("--");
    confined.argv.insert(confined.argv.end(), spec.argv.begin(), spec.argv.end());
    return confined;
  }

 private:
  // The bwrap path when a sandbox like the real ones starts and runs a program.
  static std::optional<std::string> probe() {
    std::string path;
    if (find_program("bwrap", AT_FDCWD, path) != 0) return std::nullopt;
    if (!path.starts_with("/")) {
      std::error_code ec;
      path = fs::absolute(path, ec).string();
      if (ec) return std::nullopt;
    }
    ProcessSpec spec{base_arguments(path), {}, -1, {}};
    for (const char* word : {"--tmpfs", "/tmp", "--", path.c_str(), "--version"}) spec.argv.emplace_back(word);
    auto ran = system_process_launcher().run(spec, {1024, kProbeLimit});
    if (!ran.ok() || ran->exit_code != 0) return std::nullopt;
    return path;
  }

  std::once_flag probed_;
  std::optional<std::string> bwrap_;
};

}  // namespace

Sandbox& system_sandbox() {
  static BwrapSandbox sandbox;
  return sandbox;
}

}  // namespace orvane::platform
