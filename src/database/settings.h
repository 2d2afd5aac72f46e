/// The key/value settings store (one JSON text per key, such as the vision
/// settings under "vision.config.v1").
#pragma once

#include <string>

#include "router/router.h"

namespace orvane::database {

/// Command `db_get_setting`: the value stored under `key`, or null.
Reply db_get_setting(std::string key);

/// Command `db_set_setting`: stores `value` under `key`, replacing any earlier value.
Reply db_set_setting(std::string key, std::string value);

}  // namespace orvane::database
