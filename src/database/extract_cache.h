/// The research reader's cache of extracted documents. It keeps the 500
/// entries used most recently; reading an entry counts as a use.
#pragma once

#include <cstdint>
#include <string>

#include "router/router.h"

namespace orvane::database {

/// Entries kept after each write.
inline constexpr int64_t kExtractCacheCapacity = 500;

/// Command `research_cache_get`: the `ExtractCacheEntry` under `key` (marked used), or null.
Reply research_cache_get(std::string key);

/// Command `research_cache_put`: stores an entry, then prunes to the newest 500.
Reply research_cache_put(std::string key, std::string source_url, std::string kind, std::string title,
                         std::string author, std::string published, std::string markdown, std::string excerpt);

}  // namespace orvane::database
