/// The four refusals of the host's safety rules, each rendered as one fixed sentence.
#pragma once

#include <string>

#include "core/result.h"

namespace orvane::safety {

enum class SafetyKind { Blocked, OutsideArea, CredentialPath, InvalidRequest };

/// Renders a refusal as the sentence the page sees.
std::string render_safety_error(SafetyKind kind, const std::string& detail);

/// The code a refusal carries in its reply.
constexpr ErrorCode safety_error_code(SafetyKind kind) {
  switch (kind) {
    case SafetyKind::Blocked: return ErrorCode::Blocked;
    case SafetyKind::OutsideArea: return ErrorCode::OutsideArea;
    case SafetyKind::CredentialPath: return ErrorCode::CredentialPath;
    case SafetyKind::InvalidRequest: return ErrorCode::InvalidRequest;
  }
  return ErrorCode::InvalidRequest;
}

/// A refusal as an error value.
inline Error safety_error(SafetyKind kind, const std::string& detail) {
  return make_error(render_safety_error(kind, detail), safety_error_code(kind));
}

}  // namespace orvane::safety
