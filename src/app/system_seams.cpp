#include "app/system_seams.h"

#include <unistd.h>

#include "platform/loopback_tcp.h"
#include "platform/process_family.h"
#include "vision/vlm.h"

namespace orvane::app {
namespace {

platform::HostSeams build_host_seams() {
  platform::HostSeams seams;
  seams.files = &platform::system_file_system();
  seams.launcher = &platform::system_process_launcher();
  seams.sandbox = &platform::system_sandbox();
  seams.archive_files = &platform::system_archive_files();
  seams.url_opener = &platform::system_url_opener();
  seams.displays = &platform::system_display_source();
  seams.input = &platform::system_input();
  seams.accessibility = &platform::system_accessibility_source();
  seams.ocr = &platform::system_ocr_engine();
  seams.http.outside = [] { return platform::make_http_client(platform::AddressRule::PublicOnly); };
  seams.http.own = [] { return platform::make_http_client(platform::AddressRule::Any); };
  seams.http.loopback = platform::make_loopback_http_client;
  seams.machine.total_ram_mb = vision::read_system_memory;
  seams.machine.cpu_threads = [] {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 0U;
  };
  seams.own_processes = [] { return platform::own_window_processes(); };
  seams.holds_listener = platform::process_holds_listener;
  return seams;
}

}  // namespace

const platform::HostSeams& system_seams() {
  // Only references to the facilities, which build themselves lazily: making
  // the set touches no display, library or disk.
  static const platform::HostSeams seams = build_host_seams();
  return seams;
}

}  // namespace orvane::app
