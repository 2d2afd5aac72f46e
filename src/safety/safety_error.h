/// The four refusals of the host's safety rules, each rendered as one fixed sentence.
#pragma once

#include <string>

#include "core/result.h"

namespace orvane::safety {

enum class SafetyKind { Blocked, OutsideArea, CredentialPath, InvalidRequest };

/// Renders a refusal as the sentence the page sees.
std::string render_safety_error(SafetyKind kind, const std::string& detail);

/// A refusal as an error value.
inline Error safety_error(SafetyKind kind, const std::string& detail) {
  return Error{render_safety_error(kind, detail)};
}

}  // namespace orvane::safety
