/// The JSON value the host passes around: commands' arguments and replies, the
/// page bridge's messages, the stores' records. Objects keep their keys in the
/// order they were written, so replies read the way their code builds them.
#pragma once

#include <nlohmann/json.hpp>

namespace orvane {

using json = nlohmann::ordered_json;

}  // namespace orvane
