/// The schema and its migration steps. A file records its version in
/// user_version; each open runs the steps above that version, in order, and
/// stamps the version only after the last step, so a file whose migration
/// failed keeps its old version and the next open tries again.
#pragma once

#include "core/result.h"
#include "database/sqlite.h"

namespace orvane::database {

/// Brings the file behind `conn` from `version` up to the current version.
/// A version at or above the current one is left untouched.
Status migrate(const Connection& conn, int version);

}  // namespace orvane::database
