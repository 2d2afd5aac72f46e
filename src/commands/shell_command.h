/// run_shell_command: runs one approved command line as a child process without
/// a shell. It grades the line, settles the working directory (the workspace
/// root, a folder in it, or an approved folder in a user area), checks the
/// consent token that binds the run to what the user saw, makes the folder,
/// and answers the program's captured output. A program's failure or non-zero
/// exit is an answer; only refusals and a failed start reject the call.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::commands {

/// The time limit of one run.
inline constexpr int kShellTimeLimitSeconds = 180;
/// Bytes kept of each output stream.
inline constexpr size_t kShellOutputCap = 65536;

/// The command line cut at runs of Unicode white space. No quoting, escapes or
/// expansions: a quoted phrase stays separate words, quote characters included.
std::vector<std::string> split_command_words(std::string_view command);

/// The reply's stderr when the page stopped the run.
inline constexpr const char* kShellStoppedText = "The command was stopped before it finished.";
/// `sandbox_status` details.
inline constexpr const char* kSandboxOnText =
    "Programs the agent runs see your system folders and your ordinary home folders read-only, and write only in "
    "their conversation's folder; your hidden folders, credentials, the app's data, your desktop session and this "
    "computer's own services do not exist for them, and they reach the internet only when you allowed the step. A "
    "run on your machine, which you approve with its exact command and folder, works as you: your files, sign-ins, "
    "network, desktop session and environment, and what it writes lands for real; only the app's own data stays "
    "out of its reach.";
inline constexpr const char* kSandboxOffText =
    "The sandbox cannot start on this computer (bubblewrap or its network helper slirp4netns is missing, or user "
    "namespaces are off), so programs run without it and every command needs your approval.";

/// Command `run_shell_command`: the `ShellCommandOutput` object
/// {stdout, stderr, exit_code, truncated, timed_out}, or a refusal sentence.
/// Every program runs in the sandbox; where it cannot start, every command
/// needs the user's consent. `run_id` names the run for `cancel_shell_command`.
/// A workspace step reaches the internet only when `network` asks for it and
/// the token names the command. `on_real_machine` runs it on the real machine
/// as the user (desktop_run) also in the workspace; a user folder always does.
/// It needs the token of its exact command (and folder), whatever its grade,
/// and has the user's own network.
Reply run_shell_command(const platform::HostSeams& seams, const std::string& command, const std::string& consent_token,
                        const std::optional<std::string>& working_directory,
                        const std::optional<std::string>& run_id = std::nullopt,
                        std::optional<bool> network = std::nullopt,
                        const std::optional<bool>& on_real_machine = std::nullopt);

/// Command `sandbox_status`: {available, detail}, whether programs run confined.
Reply sandbox_status(const platform::HostSeams& seams);

}  // namespace orvane::commands
