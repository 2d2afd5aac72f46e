/// The ZIP writer on minizip. minizip writes through a table of file functions;
/// here they write into the `ArchiveOutput` at a tracked offset, keep the
/// output's own error text for the sentence (minizip itself only has codes),
/// and refuse any write that would take the archive to 4 GiB. Entries are
/// compressed here with one zlib stream reset per entry and handed to minizip
/// raw: minizip would set up and tear down a compressor per entry, and that
/// allocation churn cost as much as the compression itself on small files.
#include <zip.h>

#include <ctime>

#include "platform/zip_writer.h"

namespace orvane::platform {

namespace {

constexpr uint16_t kHostUnix = 3;
constexpr uint16_t kSpecVersion = 20;  // 2.0: Deflate
constexpr unsigned long kUtf8NameFlag = 1u << 11;
constexpr size_t kMaxChunk = 1u << 30;  // minizip takes `unsigned` lengths

// The file functions' state: where minizip writes next and what went wrong.
struct Sink {
  ArchiveOutput* output = nullptr;
  uint64_t position = 0;
  uint64_t end = 0;
  std::string error;  // the first failure's text; later writes fail at once
};

voidpf open_sink(voidpf opaque, const void*, int) { return opaque; }

uLong read_sink(voidpf, voidpf, void*, uLong) { return 0; }

uLong write_sink(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* sink = static_cast<Sink*>(stream);
  if (!sink->error.empty()) return 0;
  if (sink->position + size > kZipClassicLimit) {
    sink->error = "the archive would reach 4 GiB, the limit of the zip format without large-file extensions";
    return 0;
  }
  auto written = sink->output->write_at(sink->position, std::string_view(static_cast<const char*>(buffer), size));
  if (!written.ok()) {
    sink->error = written.error().message;
    return 0;
  }
  sink->position += size;
  if (sink->position > sink->end) sink->end = sink->position;
  return size;
}

ZPOS64_T tell_sink(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->position; }

long seek_sink(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* sink = static_cast<Sink*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: sink->position = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: sink->position += offset; break;
    case ZLIB_FILEFUNC_SEEK_END: sink->position = sink->end + offset; break;
    default: return -1;
  }
  return 0;
}

int close_sink(voidpf, voidpf) { return 0; }

int error_sink(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->error.empty() ? 0 : 1; }

class MinizipWriter final : public ZipWriter {
 public:
  explicit MinizipWriter(ArchiveOutput& output) { sink_.output = &output; }
  ~MinizipWriter() override {
    if (zip_ != nullptr) zipClose(zip_, nullptr);  // only after a failure; the output is discarded then
    if (deflating_) deflateEnd(&stream_);
  }

  Status open() {
    zlib_filefunc64_def functions{open_sink, read_sink, write_sink, tell_sink, seek_sink, close_sink, error_sink, &sink_};
    zip_ = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
    if (zip_ == nullptr) return failure(ZIP_ERRNO);
    return ok_status();
  }

  Status begin_entry(const ZipEntrySettings& settings) override {
    zip_fileinfo info{};
    info.dosDate = settings.dos_date_time;
    info.external_fa = static_cast<uLong>(settings.unix_mode) << 16;
    entry_bytes_ = 0;
    crc_ = crc32(0, nullptr, 0);
    ORVANE_TRY(start_deflate(settings.deflate_level));
    // Raw: the bytes written are already compressed; the header still says Deflate at this level.
    int code = zipOpenNewFileInZip4_64(zip_, settings.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       settings.deflate_level, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                       nullptr, 0, (kHostUnix << 8) | kSpecVersion,
                                       settings.utf8_name ? kUtf8NameFlag : 0, 0);
    return checked(code);
  }

  Status write(std::string_view bytes) override {
    // The classic format also marks a size of exactly 0xFFFFFFFF as "look elsewhere".
    if (entry_bytes_ + bytes.size() >= kZipClassicLimit) {
      return make_error("the entry would reach 4 GiB, the limit of the zip format without large-file extensions");
    }
    entry_bytes_ += bytes.size();
    while (!bytes.empty()) {
      const size_t chunk = bytes.size() < kMaxChunk ? bytes.size() : kMaxChunk;
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(chunk));
      ORVANE_TRY(compress(bytes.substr(0, chunk), Z_NO_FLUSH));
      bytes.remove_prefix(chunk);
    }
    return ok_status();
  }

  Status end_entry() override {
    ORVANE_TRY(compress({}, Z_FINISH));
    return checked(zipCloseFileInZipRaw64(zip_, entry_bytes_, crc_));
  }

  Status finish() override {
    int code = zipClose(zip_, nullptr);
    zip_ = nullptr;
    return checked(code);
  }

 private:
  Status checked(int code) {
    if (code == ZIP_OK) return ok_status();
    return failure(code);
  }
  Error failure(int code) {
    if (!sink_.error.empty()) return make_error(sink_.error);
    switch (code) {
      case ZIP_PARAMERROR: return make_error("the zip writer refused its parameters");
      case ZIP_BADZIPFILE: return make_error("the zip writer found a damaged archive");
      case ZIP_INTERNALERROR: return make_error("the zip writer failed internally");
      default: return make_error("the zip writer failed (code " + std::to_string(code) + ")");
    }
  }

  // One compressor for every entry, reset between them.
  Status start_deflate(int level) {
    if (!deflating_) {
      if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        return make_error("the zip writer could not start its compressor");
      }
      deflating_ = true;
      level_ = level;
    } else if (deflateReset(&stream_) != Z_OK) {
      return make_error("the zip writer could not reset its compressor");
    }
    if (level != level_ && deflateParams(&stream_, level, Z_DEFAULT_STRATEGY) != Z_OK) {
      return make_error("the zip writer could not set the compression level");
    }
    level_ = level;
    return ok_status();
  }

  // Compresses `bytes` (with `flush`) and hands every produced byte to minizip.
  Status compress(std::string_view bytes, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      stream_.next_out = out_;
      stream_.avail_out = sizeof out_;
      const int status = deflate(&stream_, flush);
      if (status == Z_STREAM_ERROR) return make_error("the zip writer's compressor failed");
      const auto produced = static_cast<unsigned>(sizeof out_ - stream_.avail_out);
      if (produced > 0) ORVANE_TRY(checked(zipWriteInFileInZip(zip_, out_, produced)));
      if (flush == Z_FINISH ? status == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) break;
    }
    return ok_status();
  }

  Sink sink_;
  zipFile zip_ = nullptr;
  uint64_t entry_bytes_ = 0;
  uLong crc_ = 0;
  z_stream stream_{};
  bool deflating_ = false;
  int level_ = 0;
  Bytef out_[64 * 1024];
};

}  // namespace

Result<std::unique_ptr<ZipWriter>> open_zip_writer(ArchiveOutput& output) {
  auto writer = std::make_unique<MinizipWriter>(output);
  ORVANE_TRY(writer->open());
  return std::unique_ptr<ZipWriter>(std::move(writer));
}

uint32_t dos_date_time_utc(int64_t unix_seconds) {
  std::time_t moment = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  if (::gmtime_r(&moment, &utc) == nullptr || utc.tm_year < 80) {
    utc = std::tm{};
    utc.tm_year = 80;
    utc.tm_mday = 1;
  } else if (utc.tm_year > 80 + 127) {  // seven bits of years
    utc = std::tm{};
    utc.tm_year = 80 + 127;
    utc.tm_mon = 11;
    utc.tm_mday = 31;
    utc.tm_hour = 23;
    utc.tm_min = 59;
    utc.tm_sec = 59;
  }
  const auto date = static_cast<uint32_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  const auto time = static_cast<uint32_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  return (date << 16) | time;
}

}  // namespace orvane::platform
