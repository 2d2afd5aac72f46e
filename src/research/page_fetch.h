/// The research reader's page fetcher (`research_fetch`): one public page or
/// document, guarded on every hop, capped in size and time, answered as text
/// (pages) or base64 (PDF files).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::research {

inline constexpr uint64_t kMaxBodyBytes = 26'214'400;
inline constexpr int kMaxRedirects = 5;
inline constexpr std::chrono::seconds kFetchTimeLimit{15};

/// Fetches `url` with a client from `make_client` and answers the `FetchedPage`
/// object (final_url, kind, content_type, body) or a refusal sentence.
Reply fetch_page(std::string_view url, const platform::HttpClientFactory& make_client);

/// The command: `fetch_page` with the seams' client for outside addresses, on the blocking pool.
Reply research_fetch(const platform::HostSeams& seams, std::string url);

}  // namespace orvane::research
