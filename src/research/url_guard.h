/// The fetcher's text guard: `check_fetch_url` judges a URL by its text alone.
/// The address a connection really uses is judged by the HTTP client's
/// `AddressRule::PublicOnly` (platform/net_address.h).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane::research {

inline constexpr const char* kPrivateHost = "private or local hosts cannot be fetched";

/// The URL's host (trimmed, lower-cased) or the refusal sentence.
Result<std::string> check_fetch_url(std::string_view url);

}  // namespace orvane::research
