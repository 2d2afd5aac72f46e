// The sentences of the safety rules' four refusals.
#include "safety/safety_error.h"

namespace orvane::safety {

// Each kind puts its own fixed opening before the detail; a value outside the four kinds falls
// through to the final return and reads as an invalid request.
std::string render_safety_error(SafetyKind kind, const std::string& detail) {
  switch (kind) {
    case SafetyKind::Blocked: return "This command is blocked for safety: " + detail;
    case SafetyKind::OutsideArea: return "Refused: agent file access is limited to the project workspace (" + detail + ")";
    case SafetyKind::CredentialPath: return "Refused: this path holds credentials and is off limits (" + detail + ")";
    case SafetyKind::InvalidRequest: return "Invalid request: " + detail;
  }
  return "Invalid request: " + detail;
}

}  // namespace orvane::safety
