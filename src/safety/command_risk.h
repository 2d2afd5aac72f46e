/// The command risk assessor: grades one command line the agent wants to run,
/// or refuses it outright. The shell runner and the page's plan check both ask
/// here, so a command line is judged by exactly one set of rules.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::safety {

/// How much harm a step can do, lowest first. The assessor never answers Safe.
enum class RiskTier { Safe = 0, Low = 1, Elevated = 2, Critical = 3 };

/// The grade of one command line.
struct CommandAssessment {
  RiskTier risk = RiskTier::Elevated;
  bool requires_consent = true;  // the run must carry the user's consent token
  std::string reason;            // one fixed sentence for the user
  bool read_only = false;        // the program only reads: it changes nothing, whatever it touches
};

/// "safe", "low", "elevated" or "critical".
const char* risk_tier_name(RiskTier tier);

/// {"risk", "requires_consent", "reason", "read_only"}, keys in that order.
json to_json(const CommandAssessment& assessment);

/// Grades `command`, or refuses it with a rendered SafetyError sentence.
Result<CommandAssessment> assess_shell_command(std::string_view command);

/// The reason every command gets where the sandbox cannot start.
inline constexpr const char* kNoSandboxReason =
    "Programs run without the sandbox on this computer, so every command needs your approval.";

/// `assessment` for a machine where programs would run unconfined: consent
/// always, graded critical so the page asks whatever the autonomy level.
CommandAssessment without_sandbox(CommandAssessment assessment);

/// Command `assess_command`: the grade as JSON, or the refusal sentence.
Reply assess_command(const platform::HostSeams& seams, const std::string& command);

}  // namespace orvane::safety
