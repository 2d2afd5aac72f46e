/// The ZIP writer: entries compressed as they are written into an archive
/// output, headers filled from the settings the caller asks for. Archives stay
/// in the classic format (no large-file extensions), so the writer refuses to
/// let one grow to 4 GiB rather than write offsets that wrap.
/// `minizip/` holds the backend.
///
/// Threading: writes go straight to the output; call it on the blocking pool.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/archive_files.h"

namespace orvane::platform {

/// The classic format's sizes and offsets are 32 bits: everything stays below this.
inline constexpr uint64_t kZipClassicLimit = 0xFFFFFFFFULL;

/// How one entry is stored.
struct ZipEntrySettings {
  std::string name;                 // as stored, "/" between folders
  uint32_t dos_date_time = 0;       // DOS date in the upper 16 bits, time in the lower
  int deflate_level = 6;
  uint16_t unix_mode = 0100644;     // host system Unix, mode in the external attributes
  bool utf8_name = false;           // general-purpose bit 11
};

class ZipWriter {
 public:
  virtual ~ZipWriter() = default;
  /// Starts an entry; the previous one must have been ended.
  virtual Status begin_entry(const ZipEntrySettings& settings) = 0;
  /// Compresses more of the current entry's bytes.
  virtual Status write(std::string_view bytes) = 0;
  virtual Status end_entry() = 0;
  /// Writes the central directory. The output is left open.
  virtual Status finish() = 0;
};

/// A writer into `output` (which must outlive it), starting at offset 0.
Result<std::unique_ptr<ZipWriter>> open_zip_writer(ArchiveOutput& output);

/// A UTC moment (seconds since 1970) as a DOS date and time; before 1980 is 1980-01-01.
uint32_t dos_date_time_utc(int64_t unix_seconds);

}  // namespace orvane::platform
