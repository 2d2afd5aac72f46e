/// Operating-system error texts: the store and database sentences carry
/// "<description> (os error <n>)"; file and process commands the bare description.
#pragma once

#include <string>

#include "core/result.h"

namespace orvane {

/// The text of an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

/// The bare description, e.g. "No such file or directory" (file and process
/// commands show it inside their own sentences).
std::string os_error_message(int err);

/// The same text as an error value.
inline Error os_error(int err) { return make_error(os_error_text(err)); }

}  // namespace orvane
