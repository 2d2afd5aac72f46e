// errno values as text, with and without the "(os error N)" suffix.
#include "core/os_error.h"

#include <cstring>
#include <system_error>

namespace orvane {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string os_error_message(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace orvane
