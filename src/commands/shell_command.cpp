// run_shell_command: grade, settle the working directory, check consent, then
// start the program without a shell under the sandbox and collect its output.
#include "commands/shell_command.h"

#include "commands/blocking_task.h"
#include "commands/shell_runs.h"
#include "commands/shell_sandbox.h"
#include "core/app_data.h"
#include "core/unicode.h"
#include "core/utf8_text.h"
#include "safety/command_risk.h"
#include "safety/confined_location.h"
#include "safety/path_rules.h"
#include "safety/safety_error.h"
#include "safety/user_areas.h"
#include "safety/workspace.h"

namespace orvane::commands {
namespace fs = std::filesystem;

namespace {

using safety::SafetyKind;
using safety::safety_error;

Error no_home() { return safety_error(SafetyKind::InvalidRequest, safety::kNoHomeDir); }

Error outside_runnable(std::string_view dir) {
  return safety_error(SafetyKind::OutsideArea, "'" + std::string(dir) +
                                                   "' is outside the runnable user areas (Desktop, Documents, "
                                                   "Downloads, ~)");
}

// The folder a program runs in: its path for messages, the folder itself, and
// what the sandbox lets the program see (nothing when there is no sandbox).
struct WorkingDirectory {
  fs::path path;
  platform::Handle opened;
  std::optional<RunSandbox> sandbox;
  bool real_machine = false;
};

std::string prepare_failed(const std::string& why) { return "Could not prepare the working directory: " + why; }

std::string failed_to_start(const std::string& program, const std::string& why) {
  return "Failed to start '" + program + "': " + why;
}

// The working directories that name a folder in a user area rather than in the
// workspace: the home ("~", "~/…") and absolute paths but "/" alone, which
// means the workspace. Paths follow the host OS: on Linux "~\" starts a plain name.
bool takes_user_area_rule(std::string_view dir) {
  if (dir == "~" || dir.starts_with("~/")) return true;
  if (utf8_char_count(dir) == 1) return false;
#ifdef _WIN32
  if (dir.starts_with("~\\")) return true;
#endif
  return safety::path_from_text(dir).is_absolute();
}

// Links in the existing part of a user-area folder must not lead out of the
// area, into a credential folder or into the app's own data (key store,
// database), which is never a place to run programs.
Status check_area_links(const fs::path& path, const fs::path& area, std::string_view dir) {
  if (safety::lies_in_app_data(path)) return outside_runnable(dir);
  auto physical = safety::resolve_through_links(path);
  // A check that cannot run allows nothing.
  if (!physical) {
    return safety_error(SafetyKind::OutsideArea,
                        "'" + std::string(dir) + "' resolves outside the runnable user areas via a link");
  }
  fs::path physical_area = safety::resolve_through_links(area).value_or(area);
  if (!safety::lies_under(*physical, physical_area)) {
    return safety_error(SafetyKind::OutsideArea,
                        "'" + std::string(dir) + "' resolves outside the runnable user areas via a link");
  }
  if (auto component = safety::find_credential_component(*physical)) {
    return safety_error(SafetyKind::CredentialPath, *component);
  }
  if (safety::lies_in_app_data(*physical)) return outside_runnable(dir);
  return ok_status();
}

// A working directory in a user area, taken as written or after the home
// shorthand, bound to the approval "{command}\n{dir}".
Result<safety::ConfinedLocation> user_area_directory(platform::FileSystem& files, std::string_view dir,
                                                     const std::string& command, const std::string& consent_token,
                                                     const fs::path& root) {
  if (dir.find('\0') != std::string_view::npos) return safety_error(SafetyKind::InvalidRequest, safety::kPathHasNul);
  fs::path written = safety::path_from_text(dir);
  if (dir == "~") {
    auto profile = profile_dir();
    if (!profile) return no_home();
    written = *profile;
  } else if (dir.starts_with("~/")) {
    auto profile = profile_dir();
    if (!profile) return no_home();
    // Built as one string, so "~//x" stays under the profile instead of replacing it.
    written = fs::path(profile->native() + fs::path::preferred_separator + safety::path_from_text(dir.substr(2)).native());
  }
  auto normalized = safety::normalize_path_lexically(written);
  if (!normalized.ok()) return normalized.error();
  const fs::path path = safety::rebuild_path(*normalized);

  auto areas = safety::user_areas();
  if (!areas) return no_home();
  const fs::path* area = nullptr;
  for (const auto& candidate : *areas) {
    if (safety::lies_under(path, candidate)) {
      area = &candidate;
      break;
    }
  }
  if (area == nullptr) return outside_runnable(dir);
  if (auto component = safety::find_credential_component(path)) {
    return safety_error(SafetyKind::CredentialPath, *component);
  }
  // A folder in the workspace written as an absolute path keeps the workspace's
  // link rule, and is confined to the workspace root.
  std::optional<safety::ConfinedLocation> in_workspace;
  if (safety::lies_under(path, root)) {
    auto checked = safety::confine_workspace_path(files, safety::path_text(path), root);
    if (!checked.ok()) return checked.error();
    in_workspace = std::move(checked).value();
    in_workspace->shown = std::string(dir);
  } else {
    ORVANE_TRY(check_area_links(path, *area, dir));
  }
  if (files.path_kind(path) == platform::PathKind::NotDirectory) {
    return safety_error(SafetyKind::InvalidRequest, "'" + std::string(dir) + "' is a file, not a directory");
  }
  if (consent_token != std::string(trim_unicode(command)) + "\n" + std::string(dir)) {
    return safety_error(SafetyKind::InvalidRequest, "the approved command and directory do not match what would run");
  }
  if (in_workspace) return std::move(*in_workspace);
  return safety::confine_to_user_area(files, path, std::string(dir), safety::ConfinedArea::RunnableUserArea);
}

// The working directory as the program will enter it: an existing folder is
// opened from the anchor and checked for where it really is (links that stay
// in the area keep working); a missing one is made below the anchor without
// following any link.
Result<platform::Handle> enter(platform::FileSystem& files, const safety::ConfinedLocation& place) {
  if (files.path_kind(place.full) == platform::PathKind::Directory) {
    auto opened = files.open_beneath(place.anchor, place.relative);
    if (!opened.ok()) return make_error(prepare_failed(opened.error().message));
    ORVANE_TRY(safety::check_opened(files, place, *opened));
    return opened;
  }
  auto made = files.make_dirs_beneath(place.anchor, place.relative);
  if (!made.ok()) return make_error(prepare_failed(made.error().message));
  return made;
}

// Settles, checks and makes the working directory. Everything that can refuse
// runs before the folder is made.
Result<WorkingDirectory> prepare_working_directory(platform::FileSystem& files, bool sandboxed,
                                                   const std::string& command, const std::string& consent_token,
                                                   const std::optional<std::string>& working_directory,
                                                   const safety::CommandAssessment& assessment, bool wants_network,
                                                   bool on_real_machine) {
  auto root = safety::workspace_root();
  if (!root.ok()) return root.error();
  const std::string_view dir = working_directory ? trim_unicode(*working_directory) : std::string_view();
  auto place = dir.empty()                   ? safety::confine_workspace_root(files, *root)
               : takes_user_area_rule(dir) ? user_area_directory(files, dir, command, consent_token, *root)
                                           : safety::confine_workspace_path(files, dir, *root);
  if (!place.ok()) return place.error();

  // Whichever road led into the workspace, a command that needs consent needs
  // the token that names it; both roads compare the trimmed command, which is
  // what runs (the words are the same) and what the page approved.
  const bool in_workspace = safety::lies_under(place->full, *root);
  const bool names_command = consent_token == trim_unicode(command);
  // A run on the real machine is approved every time, whatever its grade.
  if (in_workspace && (assessment.requires_consent || on_real_machine) && !names_command) {
    const std::string reason = assessment.requires_consent ? assessment.reason : "it runs on the real machine";
    return make_error("Consent required: this command was not approved by the user. Reason: " + reason);
  }
  auto opened = enter(files, *place);
  if (!opened.ok()) return opened.error();
  const bool real_machine = on_real_machine || !in_workspace;
  WorkingDirectory entered{place->full, std::move(opened).value(), std::nullopt, real_machine};
  if (!sandboxed) return entered;
  // A run on the real machine always carries the approval of its exact text
  // and folder. Every workspace step carries its token, asked or not; it gets
  // the network only when the page asks for it (the user allowed the step) and
  // the token names the command, so a page fault cannot hand it to a changed command.
  auto sandbox = real_machine ? real_machine_sandbox(files, *place, entered.opened, *root)
                              : run_sandbox(files, *place, entered.opened, *root, names_command && wants_network);
  if (!sandbox.ok()) return sandbox.error();
  entered.sandbox = std::move(sandbox).value();
  return entered;
}

std::string captured_text(const platform::StreamCapture& capture) {
  return !capture.read_failed && is_utf8_text(capture.bytes) ? capture.bytes : std::string();
}

// `notes` go first in stderr, each on its own line; they never count toward the cap.
json shell_output(const platform::ProcessOutcome& outcome, const std::vector<std::string>& notes = {}) {
  json out = json::object();
  if (outcome.timed_out || outcome.cancelled) {
    out["stdout"] = "";
    out["stderr"] = outcome.cancelled
                        ? std::string(kShellStoppedText)
                        : "Command exceeded the " + std::to_string(kShellTimeLimitSeconds) + "s limit and was terminated.";
    out["exit_code"] = -1;
    out["truncated"] = false;
    out["timed_out"] = outcome.timed_out;
    return out;
  }
  std::string stdout_text = captured_text(outcome.out);
  std::string stderr_text = captured_text(outcome.err);
  const bool truncated = stdout_text.size() == kShellOutputCap || stderr_text.size() == kShellOutputCap;
  std::string noted;
  for (const auto& note : notes) noted += note + "\n";
  if (!noted.empty()) stderr_text = noted + stderr_text;
  out["stdout"] = std::move(stdout_text);
  out["stderr"] = std::move(stderr_text);
  out["exit_code"] = outcome.exit_code.value_or(-1);
  out["truncated"] = truncated;
  out["timed_out"] = false;
  return out;
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string_view rest = command;
  for (;;) {
    std::string_view word = first_word(rest);
    if (word.empty()) return words;
    words.emplace_back(word);
    rest.remove_prefix(static_cast<size_t>(word.data() - rest.data()) + word.size());
  }
}

Reply run_shell_command(const platform::HostSeams& seams, const std::string& command, const std::string& consent_token,
                        const std::optional<std::string>& working_directory, const std::optional<std::string>& run_id,
                        std::optional<bool> network, const std::optional<bool>& on_real_machine) {
  platform::ProcessLauncher& launcher = *seams.launcher;
  platform::FileSystem& files = *seams.files;
  platform::Sandbox& sandbox = *seams.sandbox;
  auto assessment = safety::assess_shell_command(command);
  if (!assessment.ok()) return assessment.error();
  // Without a sandbox nothing runs unconfined unless the user approved it.
  const bool sandboxed = sandbox.available();
  if (!sandboxed) assessment = safety::without_sandbox(*assessment);
  const ShellRun run(run_id.value_or(""));
  auto dir = unless_died(
      [&] {
        return prepare_working_directory(files, sandboxed, command, consent_token, working_directory, *assessment,
                                         network.value_or(false), on_real_machine.value_or(false));
      },
      prepare_failed(kTaskFailed));
  if (!dir.ok()) return dir.error();

  // The assessor refused an empty line, so there is a program word. The
  // program enters the folder that was checked, not a path looked up again.
  platform::ProcessSpec spec{split_command_words(command), dir->path, dir->opened.native(), {}};
  // Unconfined (no sandbox on this computer) a program has the host's network.
  const bool networked = !dir->sandbox || dir->sandbox->policy.network != platform::SandboxNetwork::None;
  spec.environment = program_environment(dir->real_machine, networked);
  const std::string program = spec.argv.front();
  const platform::CaptureLimits limits{kShellOutputCap, std::chrono::seconds(kShellTimeLimitSeconds), run.cancel()};
  auto outcome = unless_died(
      [&]() -> Result<platform::ProcessOutcome> {
        if (dir->sandbox) {
          auto confined = sandbox.confine(spec, dir->sandbox->policy);
          if (!confined.ok()) return make_error(failed_to_start(program, confined.error().message));
          spec = std::move(confined).value();
        }
        auto ran = launcher.run(spec, limits);
        if (!ran.ok()) return make_error(failed_to_start(program, ran.error().message));
        return ran;
      },
      failed_to_start(program, kTaskFailed));
  if (!outcome.ok()) return outcome.error();
  // A failed run learns what the sandbox kept from it, in the host's words.
  std::vector<std::string> notes;
  if (dir->sandbox && !outcome->timed_out && !outcome->cancelled && outcome->exit_code != 0) {
    notes = sandbox_notes(*dir->sandbox, captured_text(outcome->out) + "\n" + captured_text(outcome->err));
  }
  return shell_output(*outcome, notes);
}

Reply sandbox_status(const platform::HostSeams& seams) {
  const bool available = seams.sandbox->available();
  json status = json::object();
  status["available"] = available;
  status["detail"] = available ? kSandboxOnText : kSandboxOffText;
  return status;
}

}  // namespace orvane::commands
