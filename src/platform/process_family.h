/// Which processes belong to this program: the host itself and every process
/// descended from it (WebKit's web and network processes, the helpers they
/// start). The web process shows the page the user types into, under a process
/// id that is not the host's, so anything that must leave this program's own
/// text out of what it reads on screen asks here. `linux/` reads the kernel's
/// process table; the family is read afresh on each call, since children come
/// and go.
///
/// Threading: any thread; reads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>

namespace orvane::platform {

/// `root` and every process below it in the table under `proc` (a folder laid
/// out as /proc); a process that ends while the table is read is simply missed.
std::set<int64_t> process_family(int64_t root, const std::filesystem::path& proc = "/proc");

/// This process and its descendants.
std::set<int64_t> own_process_family();

}  // namespace orvane::platform
