// The command grader: refusals first, then the risk tier and whether consent
// is needed, from the program word and what the line touches.
#include "safety/command_risk.h"

#include <array>
#include <vector>

#include "core/unicode.h"
#include "safety/credential_places.h"
#include "safety/path_rules.h"
#include "safety/safety_error.h"

namespace orvane::safety {
namespace {

constexpr size_t kMaxCommandBytes = 4000;

// Tested in this order against the lower-cased command; the first hit names the refusal.
constexpr std::array<std::string_view, 16> kDestructivePatterns = {
    "mkfs",      "diskpart", "fdisk",    "dd if=",        ":(){",     "shutdown",   "reboot",          "halt ",
    "format c:", "del /f /s /q c:\\",   "rm -rf /", "rm -rf /*", "chmod -r 777 /", "chown -r", "> /dev/sda",
    "reg delete hklm"};

struct ChainingOperator {
  std::string_view text;
  std::string_view shown;  // line breaks written out, so the sentence stays on one line
};
constexpr std::array<ChainingOperator, 8> kChainingOperators = {{
    {"&&", "&&"}, {"||", "||"}, {";", ";"}, {"|", "|"}, {"`", "`"}, {"$(", "$("}, {"\n", "\\n"}, {"\r", "\\r"},
}};

// Where a program word is cut to its bare name. On Linux a backslash is part
// of the file name, so `x\ls` is a program called `x\ls`, not `ls`.
#ifdef _WIN32
constexpr std::string_view kProgramSeparators = "/\\";
#else
constexpr std::string_view kProgramSeparators = "/";
#endif

// Where a word is cut before looking for credential names: both path separators
// on every platform, plus quoting and option punctuation, so `--key=~/.ssh/id`
// and `open('.ssh/id')` are caught. Over-cutting only ever asks for approval.
constexpr std::string_view kCredentialWordCuts = "/\\'\"`=:@,;|&()[]{}<>";

struct Grade {
  RiskTier risk;
  bool requires_consent;
  const char* reason;
  bool read_only = false;
};
constexpr Grade kReads{RiskTier::Low, false, "Reads information without changing anything.", true};
constexpr Grade kRunsCode{RiskTier::Low, false, "Runs code inside the isolated project workspace."};
constexpr Grade kVersionControl{RiskTier::Elevated, true, "Changes version control state, which may publish your code."};
constexpr Grade kPackages{RiskTier::Elevated, true, "Installs third-party packages, which execute code from the internet."};
constexpr Grade kNetwork{RiskTier::Critical, true, "Sends or receives data over the network on your behalf."};
constexpr Grade kDeletes{RiskTier::Critical, true, "Deletes or moves files, which cannot always be undone."};
constexpr Grade kAccounts{RiskTier::Critical, true, "Acts on your real accounts or deployed services."};
constexpr Grade kUnlisted{RiskTier::Elevated, true, "This program is not on the known-safe list, so it needs your approval."};

struct ProgramEntry {
  std::string_view name;
  const Grade* grade;  // null: administrator programs, always refused
};
constexpr ProgramEntry kPrograms[] = {
    {"sudo", nullptr},         {"su", nullptr},          {"runas", nullptr},      {"doas", nullptr},
    {"ls", &kReads},           {"dir", &kReads},         {"cat", &kReads},        {"type", &kReads},
    {"echo", &kReads},         {"pwd", &kReads},         {"whoami", &kReads},     {"python", &kRunsCode},
    {"python3", &kRunsCode},   {"node", &kRunsCode},     {"tsc", &kRunsCode},     {"cargo", &kRunsCode},
    {"go", &kRunsCode},        {"git", &kVersionControl}, {"npm", &kPackages},    {"pnpm", &kPackages},
    {"yarn", &kPackages},      {"pip", &kPackages},      {"pip3", &kPackages},    {"curl", &kNetwork},
    {"wget", &kNetwork},       {"ssh", &kNetwork},       {"scp", &kNetwork},      {"rsync", &kNetwork},
    {"rm", &kDeletes},         {"rmdir", &kDeletes},     {"del", &kDeletes},      {"mv", &kDeletes},
    {"move", &kDeletes},       {"vercel", &kAccounts},   {"render", &kAccounts},  {"netlify", &kAccounts},
    {"docker", &kAccounts},    {"kubectl", &kAccounts},  {"gh", &kAccounts},
};

Error blocked(const std::string& detail) { return safety_error(SafetyKind::Blocked, detail); }

// The program word's bare name: the first word after its last separator.
std::string_view program_name(std::string_view lowered) {
  std::string_view word = first_word(lowered);
  size_t cut = word.find_last_of(kProgramSeparators);
  return cut == std::string_view::npos ? word : word.substr(cut + 1);
}

// The first credential place inside any word of the command: a name that
// holds secrets wherever it is, as the command writes it (names compare in
// lower case), else a place of the credential list its path names
// ("~/.config/gh"). The app's own data and stores count: agent code run from
// the workspace (which lies inside that folder) must not read the user's
// saved keys unasked.
std::optional<std::string> credential_word(std::string_view command) {
  std::string_view rest = command;
  while (true) {
    std::string_view word = first_word(rest);
    if (word.empty()) return std::nullopt;
    // The word's names with "." dropped and ".." applied, so "etc/./shadow" or
    // ".config/x/../gh" name their place too.
    std::vector<std::string> path;
    size_t start = 0;
    while (start <= word.size()) {
      size_t end = word.find_first_of(kCredentialWordCuts, start);
      if (end == std::string_view::npos) end = word.size();
      std::string_view piece = word.substr(start, end - start);
      std::string lowered = to_lower_unicode(piece);
      if (is_credential_name(lowered) || is_app_store_name(lowered)) return std::string(piece);
      if (lowered == "..") {
        if (!path.empty()) path.pop_back();
      } else if (!lowered.empty() && lowered != ".") {
        path.push_back(std::move(lowered));
      }
      start = end + 1;
    }
    if (auto place = credential_place_in_pieces(path)) return place;
    rest = rest.substr(static_cast<size_t>(word.data() - rest.data()) + word.size());
  }
}

CommandAssessment graded(const Grade& grade) {
  return {grade.risk, grade.requires_consent, grade.reason, grade.read_only};
}

}  // namespace

const char* risk_tier_name(RiskTier tier) {
  switch (tier) {
    case RiskTier::Safe: return "safe";
    case RiskTier::Low: return "low";
    case RiskTier::Elevated: return "elevated";
    case RiskTier::Critical: return "critical";
  }
  return "critical";
}

json to_json(const CommandAssessment& assessment) {
  json out = json::object();
  out["risk"] = risk_tier_name(assessment.risk);
  out["requires_consent"] = assessment.requires_consent;
  out["reason"] = assessment.reason;
  out["read_only"] = assessment.read_only;
  return out;
}

Result<CommandAssessment> assess_shell_command(std::string_view command) {
  std::string_view trimmed = trim_unicode(command);
  if (trimmed.empty()) return safety_error(SafetyKind::InvalidRequest, "the command is empty");
  // The runner hands words to the OS as C strings: a NUL would cut off what was checked here.
  if (trimmed.find('\0') != std::string_view::npos) {
    return safety_error(SafetyKind::InvalidRequest, "commands cannot contain null bytes");
  }
  if (trimmed.size() > kMaxCommandBytes) {
    return safety_error(SafetyKind::InvalidRequest, "the command is " + std::to_string(trimmed.size()) +
                                                        " characters, above the " + std::to_string(kMaxCommandBytes) +
                                                        " limit");
  }
  std::string lowered = to_lower_unicode(trimmed);

  for (auto pattern : kDestructivePatterns) {
    if (lowered.find(pattern) != std::string::npos) {
      return blocked("it contains '" + std::string(pattern) + "', which can destroy data or take the machine down");
    }
  }
  for (const auto& op : kChainingOperators) {
    if (trimmed.find(op.text) != std::string_view::npos) {
      return blocked("it chains multiple commands with '" + std::string(op.shown) + "'. Ask for one command per step");
    }
  }

  std::string_view name = program_name(lowered);
  const Grade* grade = &kUnlisted;
  for (const auto& entry : kPrograms) {
    if (entry.name != name) continue;
    if (entry.grade == nullptr) return blocked("it asks for administrator privileges, which the agent never uses");
    grade = entry.grade;
    break;
  }

  // Any program, even a "read-only" one, would send a key file's content back to the model.
  if (auto component = credential_word(trimmed)) {
    // Reading a key is sensitive, not destructive: the approval says which.
    return CommandAssessment{RiskTier::Critical, true,
                             "It touches a credential location ('" + *component + "'), so it needs your approval.",
                             grade->read_only};
  }
  return graded(*grade);
}

CommandAssessment without_sandbox(CommandAssessment assessment) {
  assessment.risk = RiskTier::Critical;
  assessment.requires_consent = true;
  assessment.reason = kNoSandboxReason;
  return assessment;
}

Reply assess_command(const platform::HostSeams& seams, const std::string& command) {
  platform::Sandbox& sandbox = *seams.sandbox;
  auto assessment = assess_shell_command(command);
  if (!assessment.ok()) return assessment.error();
  return to_json(sandbox.available() ? *assessment : without_sandbox(*assessment));
}

}  // namespace orvane::safety
