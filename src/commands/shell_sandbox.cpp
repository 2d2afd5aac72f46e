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
// What a program needs to show windows, use the session's services and sign with the user's agent.
constexpr const char* kSessionVariables[] = {"DISPLAY",      "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                             "SSH_AUTH_SOCK", "XDG_RUNTIME_DIR"};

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
    "The sandbox hides {} from this step, so it reads as missing or empty; approve a run in one of your folders whose "
    "command names it to let the step use it.";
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

// Whether the command's words ("--file=x" counts its value too) or its folder resolve into `place`.
bool names_place(const std::vector<std::string>& words, const fs::path& folder, const fs::path& home,
                 const fs::path& place) {
  if (safety::lies_under(folder, place)) return true;
  for (const auto& word : words) {
    std::vector<std::string_view> spellings{word};
    if (size_t equals = word.find('='); equals != std::string::npos) {
      spellings.push_back(std::string_view(word).substr(equals + 1));
    }
    for (auto spelling : spellings) {
      if (!spelling.empty() && safety::lies_under(named_path(spelling, home, folder), place)) return true;
    }
  }
  return false;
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

Result<RunSandbox> run_sandbox(platform::FileSystem& files, const safety::ConfinedLocation& place,
                               const platform::Handle& opened, const fs::path& workspace_root, bool consented,
                               const std::vector<std::string>& words) {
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

  if (place.area != safety::ConfinedArea::Workspace) {
    // A consented run in a user folder: the machine as the user has it, but
    // the credential places only when the approved text names them.
    run.policy.view = platform::SandboxView::WholeMachine;
    run.policy.network = platform::SandboxNetwork::Host;
    run.policy.ends_with_run = false;
    run.policy.working_directory = place.full;
    for (const auto& hidden : credential_places()) {
      if (!home || !names_place(words, place.full, *home, hidden)) run.policy.hidden.push_back(hidden);
    }
    return run;
  }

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

std::vector<std::string> program_environment(bool in_user_folder) {
  std::vector<std::string> environment;
  auto pass = [&environment](const char* name) {
    if (auto value = host_variable(name)) environment.push_back(std::string(name) + "=" + *value);
  };
  for (const char* name : kPlainVariables) pass(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("LC_")) environment.emplace_back(*entry);
  }
  if (!host_variable("PATH")) environment.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
  if (in_user_folder) {
    pass("TMPDIR");
    for (const char* name : kSessionVariables) pass(name);
  } else {
    // The step's own /tmp; the host's TMPDIR may name a place it cannot see.
    environment.emplace_back("TMPDIR=/tmp");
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
  for (auto word : path_words(output)) {
    const fs::path path = home ? named_path(word, *home, folder) : fs::path(word).lexically_normal();
    bool bound = false;
    for (const auto& bind : policy.bound) bound = bound || safety::lies_under(path, bind.at);
    if (bound) continue;
    if (safety::lies_under(path, run.data_folder)) {
      notes.push_back(filled(kAppDataNote, shown_path(run.data_folder, home)));
      break;
    }
    if (hidden_from_run(run, path)) {
      notes.push_back(filled(kHiddenNote, shown_path(path, home)));
      break;
    }
  }
  return notes;
}

}  // namespace orvane::commands
