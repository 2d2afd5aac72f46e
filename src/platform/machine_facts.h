/// The size of this machine: installed memory and processor threads, for the
/// vision status. `linux/machine_facts_proc.cpp` is the Linux backend
/// (/proc/meminfo and sysconf); tests put functions of their own in the seams.
///
/// Threading: each call reads the system afresh; any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace orvane::platform {

struct MachineFacts {
  std::function<uint64_t()> total_ram_mb;  // 0 when unknown
  std::function<uint32_t()> cpu_threads;   // 0 when unknown
};

/// This machine's facts.
MachineFacts system_machine_facts();

/// The "MemTotal:" line of a /proc/meminfo text, in MiB; 0 without a readable one.
uint64_t meminfo_total_mb(std::string_view meminfo);

}  // namespace orvane::platform
