// What a call answered, as one text that a table of cases compares: "-> " and
// the value for a success, the error sentence for a failure; and the refusal
// sentences and placeholders those tables are written with.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/reply.h"
#include "core/result.h"
#include "support/test_env.h"

namespace orvane::testing {

/// The refusal of a path outside what the agent may touch, naming `detail`.
inline std::string refused(const std::string& detail) {
  return "Refused: agent file access is limited to the project workspace (" + detail + ")";
}

/// The refusal of a path that holds credentials, naming `detail`.
inline std::string credential(const std::string& detail) {
  return "Refused: this path holds credentials and is off limits (" + detail + ")";
}

/// "-> PATH", or the error sentence.
inline std::string outcome(const Result<std::filesystem::path>& result) {
  return result.ok() ? "-> " + result->string() : result.error().message;
}

/// "-> REPLY-JSON", or the error sentence, of a handler's reply.
inline std::string outcome(const Reply& reply) { return reply.ok() ? "-> " + reply->dump() : reply.error().message; }

/// "-> REPLY-JSON", or the error sentence, of a call through orvane-invoke.
inline std::string outcome(const InvokeResult& result) {
  return result.exit_code == 0 ? "-> " + result.out : result.out;
}

/// Replaces every "{key}" placeholder in `text`.
inline std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

}  // namespace orvane::testing
