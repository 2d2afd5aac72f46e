/// The host's real seams, built once for the whole process: the command table,
/// the app's own callers and the test kit all hand out this one set.
#pragma once

#include "platform/host_seams.h"

namespace orvane::app {

/// This machine's file system, launcher, sandbox, display, input, recognition
/// engine and the rest, built on the first call.
const platform::HostSeams& system_seams();

}  // namespace orvane::app
