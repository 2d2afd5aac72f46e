// TIFF decoding through libtiff from memory: the declared size first, then the
// pixels as RGBA.
#include "image/tiff_codec.h"

#include <tiffio.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::image {
namespace {

// libtiff reads through these callbacks from a buffer it never writes.
struct Source {
  // The file being read. It must outlive the TIFF handle, which is why each caller keeps Source on
  // its own stack beside the handle.
  std::string_view bytes;
  // Current read position, moved by read_proc and seek_proc.
  toff_t at = 0;
};

// Copies the lesser of `size` and the bytes remaining, and advances the position. Returns 0 at or
// past the end.
tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* source = static_cast<Source*>(handle);
  if (size < 0 || source->at >= source->bytes.size()) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(size), source->bytes.size() - source->at);
  std::memcpy(buffer, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<tmsize_t>(n);
}
// Every write reports 0 bytes; the handle is opened for reading only.
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }
// SEEK_CUR is relative to the position and SEEK_END to the size; anything else counts from 0. A
// position past the end is kept, and read_proc then returns 0.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<Source*>(handle);
  const toff_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->bytes.size() : 0;
  source->at = base + offset;
  return source->at;
}
// Nothing to close: the caller owns the buffer.
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }
// Returning 0 reports that mapping is unavailable.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Lets TiffHandle close the file on every return path.
struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

TiffHandle open(Source& source) {
  // libtiff prints to stderr by default; a bad file is reported by our own error.
  static std::once_flag quiet;
  // call_once sets the handlers a single time, even when several threads open files at once.
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  // "m": never map the file, the buffer is already in memory.
  return TiffHandle(TIFFClientOpen("image", "rm", &source, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                   map_proc, unmap_proc));
}

// Both tags are required. TIFFGetField returns 1 when a tag is present.
Result<std::pair<uint32_t, uint32_t>> size_of(TIFF* tiff) {
  uint32_t width = 0;
  uint32_t height = 0;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1) {
    return make_error("unreadable TIFF header");
  }
  return std::pair{width, height};
}

}  // namespace

// Four four-byte signatures: both byte orders, for both classic and big TIFF.
bool is_tiff(std::string_view bytes) {
  return bytes.size() >= 8 && (bytes.substr(0, 4) == std::string_view("II*\0", 4) ||
                               bytes.substr(0, 4) == std::string_view("MM\0*", 4) ||
                               bytes.substr(0, 4) == std::string_view("II+\0", 4) ||
                               bytes.substr(0, 4) == std::string_view("MM\0+", 4));
}

// Reads the size from the opened file's tags without decoding any pixel.
Result<std::pair<uint32_t, uint32_t>> tiff_size(std::string_view bytes) {
  Source source{bytes};
  TiffHandle tiff = open(source);
  if (!tiff) return make_error("unreadable TIFF header");
  return size_of(tiff.get());
}

// Opens the file afresh, separately from tiff_size.
Result<RgbaImage> decode_tiff(std::string_view bytes) {
  Source source{bytes};
  TiffHandle tiff = open(source);
  if (!tiff) return make_error("unreadable TIFF header");
  auto size = size_of(tiff.get());
  if (!size.ok()) return size.error();
  const auto [width, height] = *size;
  if (width == 0 || height == 0) return make_error("the image declares no pixels");
  // One packed 32-bit value per pixel. The count is computed in size_t so that width*height cannot
  // wrap at 32 bits.
  std::vector<uint32_t> raster(size_t{width} * height);
  // ORIENTATION_TOPLEFT asks for rows from the top, the order RgbaImage uses.
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
    return make_error("cannot decode the TIFF data");
  }
  RgbaImage out{width, height, std::vector<uint8_t>(raster.size() * 4)};
  // The TIFFGet macros unpack each channel from the packed value.
  for (size_t i = 0; i < raster.size(); ++i) {
    out.pixels[i * 4] = static_cast<uint8_t>(TIFFGetR(raster[i]));
    out.pixels[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
    out.pixels[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    out.pixels[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(raster[i]));
  }
  return out;
}

}  // namespace orvane::image
