// The machine's size on Linux: installed memory from /proc/meminfo's
// "MemTotal" line, processor threads from sysconf.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine_facts.h"

namespace orvane::platform {
namespace {

uint64_t read_total_ram_mb() {
  std::ifstream meminfo("/proc/meminfo");
  std::ostringstream text;
  text << meminfo.rdbuf();
  return meminfo_total_mb(text.str());
}

uint32_t online_threads() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it fails, and 0 or less becomes 0, which MachineFacts reads as unknown.
  return online > 0 ? static_cast<uint32_t>(online) : 0U;
}

}  // namespace

uint64_t meminfo_total_mb(std::string_view meminfo) {
  std::istringstream lines{std::string(meminfo)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    // rfind from position 0 is a prefix test, and 9 is the length of "MemTotal:". The >> then
    // skips blanks, so "MemTotal:  16318480 kB" gives 16318480 KiB, or 15936 MiB after the
    // truncating division.
    std::istringstream fields(line.substr(9));
    uint64_t kib = 0;
    if (fields >> kib) return kib / 1024;
    // Only the first MemTotal line counts; a bad number there gives 0 without looking further.
    return 0;
  }
  return 0;
}

MachineFacts system_machine_facts() { return MachineFacts{read_total_ram_mb, online_threads}; }

}  // namespace orvane::platform
