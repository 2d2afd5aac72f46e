/// A command's answer and the callback that receives it. Below the router and
/// the page bridge alike, so the OS layer carries replies without knowing how
/// commands are dispatched.
#pragma once

#include <functional>

#include "core/json.h"
#include "core/result.h"

namespace orvane {

/// A command's JSON value or its error.
using Reply = Result<json>;
/// Receives one call's reply exactly once, on whichever thread finished it.
using Resolver = std::function<void(Reply)>;

}  // namespace orvane
