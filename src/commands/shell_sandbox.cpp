// The sandbox policy of one run: what the program may see, write and reach,
// built from the confined working directory and the consent given.
#include "commands/shell_sandbox.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_data.h"
#include "core/unicode.h"
#include "safety/path_rules.h"
#include "safety/private_folders.h"
#include "safety/safety_error.h"

extern char** environ;

namespace orvane::commands {
namespace fs = std::filesystem;

namespace {

// Below the home: where installed tools live, shown read-only to workspace
// steps so compilers and interpreters installed per user keep working.
// Only the programs' folders: `~/.cargo/bin`, never `~/.cargo` with its credentials.
constexpr const char* kToolFolders[] = {".local/bin", ".local/lib", ".cargo/bin", ".rustup",    ".nvm",
                                        ".pyenv",     ".rbenv",     ".volta",     ".deno/bin", ".bun/bin"};

// What any program gets of the host's environment; everything else (keys,
// tokens, the host's own settings) stays with the host.
constexpr const char* kPlainVariables[] = {"PATH", "HOME", "USER", "LANG", "TERM", "TZ"};
// The proxy and certificate settings a program with the network needs to reach
// out the way the user's own programs do (proxies and a company's certificates).
constexpr const char* kNetworkVariables[] = {
    "http_proxy",    "https_proxy", "no_proxy",          "all_proxy",           "HTTP_PROXY",    "HTTPS_PROXY",
    "NO_PROXY",      "ALL_PROXY",   "SSL_CERT_FILE",     "SSL_CERT_DIR",        "REQUESTS_CA_BUNDLE",
    "NODE_EXTRA_CA_CERTS", "PIP_INDEX_URL", "npm_config_registry",
};

// How a line says its program failed to reach a path: only a path on such a
// line was one the program tried to use (lower-cased).
constexpr const char* kUnreachedSigns[] = {
    "no such file or directory", "permission denied", "operation not permitted", "read-only file system",
    "not a directory",           "cannot access",     "cannot open",             "can't open",
    "could not open",            "does not exist",    "not found",               "enoent",
    "eacces",                    "eperm",             "erofs",
};

// What the no-network sandbox makes a name lookup or a connection print, in the
// C library's words and the error names runtimes print (lower-cased).
constexpr const char* kNoNetworkSigns[] = {
    "temporary failure in name resolution", "network is unreachable", "could not resolve host",
    "temporary failure resolving",          "eai_again",              "enetunreach",
};

// A workspace step's bounds: each private tmpfs holds this share of the memory.
constexpr std::uint64_t kPrivateShareOfMemory = 8;
constexpr std::uint64_t kStepProcesses = 1024;
constexpr std::uint64_t kStepFileBytes = std::uint64_t{2} << 30;

// What a step met at each bound, in the C library's words (lower-cased), and the sentence that names the bound.
// (EAGAIN from fork and clone; dash says "Cannot fork".)
constexpr const char* kTooManyProcessesSigns[] = {"resource temporarily unavailable", "cannot fork"};
constexpr const char* kProcessesNote =
    "This step reached its limit of {} processes at once, so it could not start more; the sandbox bounds every step.";
constexpr const char* kPrivateSpaceFullSign = "no space left on device";
constexpr const char* kPrivateSpaceNote =
    "This step filled its private /tmp or home, which hold {} each, so its writes there failed; the sandbox bounds every "
    "step.";
constexpr const char* kFileTooLargeSign = "file too large";
constexpr const char* kFileSizeNote =
    "This step wrote past {} in one file, the most a step may write to a file, so that write failed; the sandbox "
    "bounds every step.";

constexpr const char* kHiddenNote =
    "The sandbox hides {} from this step, so it reads as missing or empty; only a run on your own machine "
    "(desktop_run), which you approve, can use it.";
constexpr const char* kAppDataNote = "The sandbox hides {}, the app's own data, from every program the agent runs.";
constexpr const char* kDataFolderMoved =
    "The app's data folder was moved or replaced while the app was running, so the sandbox can no longer hide it; "
    "restart the app to run programs again.";

Error no_workspace_folder(const safety::ConfinedLocation& place) {
  return safety::safety_error(safety::SafetyKind::OutsideArea,
                              "'" + place.shown + "' resolves outside the workspace via a link");
}

// The conversation folder (the first name below the root) opened and bound back
// at its real place; the program starts in its folder below it.
Status bind_conversation(platform::FileSystem& files, const safety::ConfinedLocation& place,
                         const platform::Handle& opened_dir, RunSandbox& run) {
  const fs::path conversation = *place.relative.begin();
  // Another conversation's folder does not exist for the program, also through a link.
  auto real_dir = files.real_location(opened_dir);
  if (!real_dir.ok() || !safety::lies_under(*real_dir, place.anchor_real / conversation)) {
    return no_workspace_folder(place);
  }
  auto opened = files.open_beneath(place.anchor, conversation);
  if (!opened.ok()) return no_workspace_folder(place);
  // Exactly that folder: a link to another conversation's folder is not followed into it.
  auto real = files.real_location(*opened);
  if (!real.ok() || *real != place.anchor_real / conversation) return no_workspace_folder(place);
  run.policy.bound.push_back({opened->native(), *real});
  run.kept.push_back(std::move(opened).value());
  run.policy.working_directory = place.anchor_real / place.relative;
  return ok_status();
}

// The data folder must be the one this process first saw at that path: one
// moved away (and perhaps replaced) would keep its stores where no view hides them.
Status check_data_folder(platform::FileSystem& files, const fs::path& data) {
  auto opened = files.open_folder(data);
  if (!opened.ok()) return make_error(kDataFolderMoved);
  auto id = files.identity(*opened);
  if (!id.ok()) return make_error(kDataFolderMoved);
  static std::mutex lock;
  static std::map<fs::path, platform::FileId> seen;
  std::lock_guard held(lock);
  auto [first, inserted] = seen.emplace(data, *id);
  if (!inserted && first->second != *id) return make_error(kDataFolderMoved);
  return ok_status();
}

// A word of the command as the path it names: "~/x" under the home, "/x" as
// written, anything else below the folder the run starts in.
fs::path named_path(std::string_view word, const fs::path& home, const fs::path& folder) {
  if (word.starts_with("~/")) return (home / safety::path_from_text(word.substr(2))).lexically_normal();
  fs::path path = safety::path_from_text(word);
  return (path.is_absolute() ? path : folder / path).lexically_normal();
}

std::optional<std::string> host_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// `path` as the user knows it: "~/…" below the home.
std::string shown_path(const fs::path& path, const std::optional<fs::path>& home) {
  if (home && safety::lies_under(path, *home)) {
    fs::path below = path.lexically_relative(*home);
    return below.empty() || below == "." ? "~" : "~/" + safety::path_text(below);
  }
  return safety::path_text(path);
}

// Whether `path` lies in a place this run does not see (`path` is not in a bound folder).
bool hidden_from_run(const RunSandbox& run, const fs::path& path) {
  const auto& policy = run.policy;
  for (const auto& place : policy.hidden) {
    if (safety::lies_under(path, place)) return true;
  }
  if (policy.view != platform::SandboxView::Workspace || policy.home.empty()) return false;
  if (path == policy.home || !safety::lies_under(path, policy.home)) return false;
  // In the home, a workspace step sees ordinary entries and the tool folders only.
  const fs::path below = path.lexically_relative(policy.home);
  if (!below.begin()->string().starts_with(".")) return false;
  for (const auto& tool : policy.home_tools) {
    if (safety::lies_under(path, policy.home / tool)) return false;
  }
  return true;
}

// The words of `output` that look like paths, cut at blanks, quotes and brackets,
// without a trailing colon, comma or full stop.
std::vector<std::string_view> path_words(std::string_view output) {
  constexpr std::string_view kCuts = " \t\r\n'\"`()[]{}<>,;=";
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < output.size()) {
    size_t start = output.find_first_not_of(kCuts, at);
    if (start == std::string_view::npos) break;
    size_t end = output.find_first_of(kCuts, start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view word = output.substr(start, end - start);
    while (!word.empty() && (word.back() == ':' || word.back() == '.' || word.back() == ',')) word.remove_suffix(1);
    if (word.find('/') != std::string_view::npos && !word.starts_with("//")) words.push_back(word);
    at = end;
  }
  return words;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool says_unreached(std::string_view line) {
  const std::string lowered = to_lower_unicode(line);
  for (const char* sign : kUnreachedSigns) {
    if (lowered.find(sign) != std::string::npos) return true;
  }
  return false;
}

std::string filled(const char* sentence, const std::string& value) {
  std::string text = sentence;
  text.replace(text.find("{}"), 2, value);
  return text;
}

// "2 GB", "1.5 GB", "512 MB" (powers of 1,024).
std::string size_text(std::uint64_t bytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  std::array<char, 32> text{};
  const double mib = static_cast<double>(bytes) / kMiB;
  if (mib >= 1024.0) {
    std::snprintf(text.data(), text.size(), "%.1f GB", mib / 1024.0);
  } else {
    std::snprintf(text.data(), text.size(), "%.0f MB", mib);
  }
  std::string shown = text.data();
  if (auto at = shown.find(".0 "); at != std::string::npos) shown.erase(at, 2);
  return shown;
}

// The sentence naming the bound a workspace step's output shows it met, if any.
std::optional<std::string> bound_note(const platform::SandboxBounds& bounds, const std::string& lowered) {
  if (bounds.file_bytes != 0 && lowered.find(kFileTooLargeSign) != std::string::npos) {
    return filled(kFileSizeNote, size_text(bounds.file_bytes));
  }
  if (bounds.private_bytes != 0 && lowered.find(kPrivateSpaceFullSign) != std::string::npos) {
    return filled(kPrivateSpaceNote, size_text(bounds.private_bytes));
  }
  for (const char* sign : kTooManyProcessesSigns) {
    if (bounds.processes != 0 && lowered.find(sign) != std::string::npos) {
      return filled(kProcessesNote, std::to_string(bounds.processes));
    }
  }
  return std::nullopt;
}

// A policy that hides the app's data folder (and a workspace root kept outside it).
Result<RunSandbox> hiding_app_data(platform::FileSystem& files, const fs::path& workspace_root) {
  RunSandbox run;
  auto data = app_data_path();
  if (!data) return make_error(kNoLocalDataDir);
  ORVANE_TRY(check_data_folder(files, *data));
  run.data_folder = *data;
  auto home = profile_dir();
  if (home) run.policy.home = *home;
  run.policy.hidden.push_back(*data);
  // A root kept outside the data folder is hidden the same way.
  if (!safety::lies_under(workspace_root, *data)) run.policy.hidden.push_back(workspace_root);
  return run;
}

}  // namespace

platform::SandboxBounds step_bounds(std::uint64_t memory_bytes) {
  return {memory_bytes / kPrivateShareOfMemory, kStepProcesses, kStepFileBytes};
}

std::vector<fs::path> credential_places() {
  std::vector<fs::path> places;
  auto home = profile_dir();
  if (!home) return places;
  std::error_code ec;
  for (auto it = fs::directory_iterator(*home, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (safety::is_credential_name(to_lower_unicode(name))) places.push_back(it->path());
  }
  // The same places the upload check refuses: browser profiles, keyrings, tokens, histories, mail and chat.
  auto folders = safety::private_user_folders();
  places.insert(places.end(), folders.begin(), folders.end());
  return places;
}

Result<RunSandbox> real_machine_sandbox(platform::FileSystem& files, const safety::ConfinedLocation& place,
                                        const platform::Handle& opened, const fs::path& workspace_root) {
  auto hiding = hiding_app_data(files, workspace_root);
  if (!hiding.ok()) return hiding.error();
  RunSandbox run = std::move(hiding).value();
  run.policy.view = platform::SandboxView::WholeMachine;
  run.policy.network = platform::SandboxNetwork::Host;
  run.policy.ends_with_run = false;
  if (place.area != safety::ConfinedArea::Workspace) {
    run.policy.working_directory = place.full;
  } else if (place.relative.empty()) {
    run.policy.made.push_back(place.anchor_real);
    run.policy.working_directory = place.anchor_real;
  } else {
    // Its own conversation's folder is back in place; the others stay hidden.
    ORVANE_TRY(bind_conversation(files, place, opened, run));
  }
  return run;
}

Result<RunSandbox> run_sandbox(platform::FileSystem& files, const safety::ConfinedLocation& place,
                               const platform::Handle& opened, const fs::path& workspace_root, bool consented) {
  if (place.area != safety::ConfinedArea::Workspace) return real_machine_sandbox(files, place, opened, workspace_root);
  auto hiding = hiding_app_data(files, workspace_root);
  if (!hiding.ok()) return hiding.error();
  RunSandbox run = std::move(hiding).value();

  run.policy.network = consented ? platform::SandboxNetwork::Internet : platform::SandboxNetwork::None;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    run.policy.bounds = step_bounds(static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size));
  }
  for (const char* tool : kToolFolders) run.policy.home_tools.emplace_back(tool);
  // Ordinary folders are shown, but not the credential places among them ("~/credentials", "~/snap/firefox").
  auto hidden = credential_places();
  run.policy.hidden.insert(run.policy.hidden.end(), hidden.begin(), hidden.end());
  if (place.relative.empty()) {
    // The root itself: an empty folder, since every conversation's folder is hidden.
    run.policy.made.push_back(place.anchor_real);
    run.policy.working_directory = place.anchor_real;
  } else {
    ORVANE_TRY(bind_conversation(files, place, opened, run));
  }
  return run;
}

std::vector<std::string> network_settings() {
  std::vector<std::string> settings;
  for (const char* name : kNetworkVariables) {
    if (auto value = host_variable(name)) settings.push_back(std::string(name) + "=" + *value);
  }
  return settings;
}

std::vector<std::string> program_environment(bool real_machine, bool networked) {
  std::vector<std::string> environment;
  if (real_machine) {
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    return environment;
  }
  auto pass = [&environment](const char* name) {
    if (auto value = host_variable(name)) environment.push_back(std::string(name) + "=" + *value);
  };
  for (const char* name : kPlainVariables) pass(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("LC_")) environment.emplace_back(*entry);
  }
  if (!host_variable("PATH")) environment.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
  // The step's own /tmp; the host's TMPDIR may name a place it cannot see.
  environment.emplace_back("TMPDIR=/tmp");
  if (networked) {
    auto settings = network_settings();
    environment.insert(environment.end(), settings.begin(), settings.end());
  }
  return environment;
}

std::vector<std::string> sandbox_notes(const RunSandbox& run, std::string_view output) {
  std::vector<std::string> notes;
  const auto& policy = run.policy;
  const std::string lowered = to_lower_unicode(output);
  if (policy.network == platform::SandboxNetwork::None) {
    for (const char* sign : kNoNetworkSigns) {
      if (lowered.find(sign) != std::string::npos) {
        notes.emplace_back(kNoNetworkNote);
        break;
      }
    }
  }
  if (auto bound = bound_note(policy.bounds, lowered)) notes.push_back(*bound);
  const auto home = profile_dir();
  const fs::path folder = policy.working_directory;
  for (auto line : lines_of(output)) {
    if (!says_unreached(line)) continue;
    for (auto word : path_words(line)) {
      const fs::path path = home ? named_path(word, *home, folder) : fs::path(word).lexically_normal();
      bool bound = false;
      for (const auto& bind : policy.bound) bound = bound || safety::lies_under(path, bind.at);
      if (bound) continue;
      if (safety::lies_under(path, run.data_folder)) {
        notes.push_back(filled(kAppDataNote, shown_path(run.data_folder, home)));
        return notes;
      }
      if (hidden_from_run(run, path)) {
        notes.push_back(filled(kHiddenNote, shown_path(path, home)));
        return notes;
      }
    }
  }
  return notes;
}

}  // namespace orvane::commands
