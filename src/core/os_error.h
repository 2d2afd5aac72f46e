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
inline Error os_error(int err) { return Error{os_error_text(err), err}; }

/// The bare description as an error value that keeps the number.
inline Error os_error_bare(int err) { return Error{os_error_message(err), err}; }

/// `error` in the store form: "<description> (os error N)" when it came from
/// the OS, else its message unchanged.
inline std::string os_error_detail(const Error& error) {
  return error.os_code != 0 ? os_error_text(error.os_code) : error.message;
}

}  // namespace orvane
