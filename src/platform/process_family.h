/// Which processes belong to this program: the host itself and the processes
/// descended from it. The web process shows the page the user types into,
/// under a process id that is not the host's, so anything that must leave this
/// program's own text out of what it reads on screen asks for the window's
/// processes; the programs the host starts for the user are theirs, not this
/// program's. `linux/` reads the kernel's process table; it is read afresh on
/// each call, since children come and go.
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

/// The processes that show this program's window and page: `root` and the
/// WebKit processes below it (named "WebKit..."), with the sandbox helpers
/// WebKit starts for them (a chain of bwrap leading to one, and the D-Bus
/// proxy beside them). Programs `root` starts for the user (a browser, an
/// editor, a command of a consented run) are not among them, nor is anything
/// they start.
std::set<int64_t> window_processes(int64_t root, const std::filesystem::path& proc = "/proc");

/// This process and WebKit's processes below it.
std::set<int64_t> own_window_processes();

}  // namespace orvane::platform
