// Decoding 8-bit run-length BMP files, which stb_image refuses.
#include "image/bmp_rle.h"

#include <vector>

namespace orvane::image {
namespace {

// Value of the compression field (offset 30) that both is_rle_bmp and parse require.
constexpr uint32_t kRle8 = 1;
// Size of the file header. The info header's own size is read at this offset, and the palette
// follows both headers.
constexpr size_t kFileHeader = 14;

// Reads `width` bytes from `at` as a little-endian number, byte i shifted by 8*i; bytes 0x34 0x12
// with width 2 give 0x1234. Callers must make sure the range lies inside `bytes`.
uint32_t le(std::string_view bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

// Offsets here are absolute positions in the file.
struct RleHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t palette_at = 0;
  uint32_t colours = 0;
  size_t pixels_at = 0;
};

// The first check guarantees 54 bytes, so every fixed-offset read below (the highest is 46..49)
// stays in bounds.
Result<RleHeader> parse(std::string_view bytes) {
  if (bytes.size() < kFileHeader + 40 || bytes.substr(0, 2) != "BM") return make_error("unreadable BMP header");
  const uint32_t info_size = le(bytes, 14, 4);
  // The palette starts right after the info header, so the declared info header must fit inside
  // the file.
  if (info_size < 40 || kFileHeader + info_size > bytes.size()) return make_error("unreadable BMP header");
  // Read as signed so that negative sizes can be refused.
  const auto width = static_cast<int32_t>(le(bytes, 18, 4));
  const auto height = static_cast<int32_t>(le(bytes, 22, 4));
  // Run-length rows always go bottom-up, so a negative height is malformed.
  if (le(bytes, 28, 2) != 8 || le(bytes, 30, 4) != kRle8 || width <= 0 || height <= 0) {
    return make_error("unsupported run-length BMP");
  }
  RleHeader header;
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  header.palette_at = kFileHeader + info_size;
  header.colours = le(bytes, 46, 4);
  // A count of 0, or one above what an 8-bit index can reach, means the full 256-entry table.
  if (header.colours == 0 || header.colours > 256) header.colours = 256;
  header.pixels_at = le(bytes, 10, 4);
  // Only the start is checked here; decode_rle_bmp bounds-checks each run as it reads.
  if (header.pixels_at >= bytes.size()) return make_error("the BMP has no pixel data");
  return header;
}

}  // namespace

// Looks only at the compression field. Bit depth and sizes are left to parse, which decode_rle_bmp
// and rle_bmp_size call.
bool is_rle_bmp(std::string_view bytes) {
  return bytes.size() >= kFileHeader + 40 && bytes.substr(0, 2) == "BM" && le(bytes, 30, 4) == kRle8;
}

Result<std::pair<uint32_t, uint32_t>> rle_bmp_size(std::string_view bytes) {
  auto header = parse(bytes);
  if (!header.ok()) return header.error();
  return std::pair{header->width, header->height};
}

Result<RgbaImage> decode_rle_bmp(std::string_view bytes) {
  auto parsed = parse(bytes);
  if (!parsed.ok()) return parsed.error();
  const RleHeader& h = *parsed;
  // Entries the palette does not supply stay opaque black; red sits in the low byte.
  std::vector<uint32_t> palette(256, 0xff000000U);
  for (uint32_t i = 0; i < h.colours && h.palette_at + i * 4 + 3 <= bytes.size(); ++i) {
    const size_t at = h.palette_at + size_t{i} * 4;
    // B, G, R, reserved on disk; R, G, B, A in memory.
    palette[i] = le(bytes, at + 2, 1) | (le(bytes, at + 1, 1) << 8) | (le(bytes, at, 1) << 16) | 0xff000000U;
  }
  std::vector<uint8_t> index(size_t{h.width} * h.height, 0);
  uint32_t x = 0;
  uint32_t row = 0;  // counted from the bottom
  // Turns the bottom-up row count into a top-down image row, so with height 4, row 0 lands in
  // image row 3. Pixels past the width or height are dropped, but x still advances.
  const auto put = [&](uint8_t value) {
    if (x < h.width && row < h.height) index[size_t{h.height - 1 - row} * h.width + x] = value;
    ++x;
  };
  size_t at = h.pixels_at;
  // Each step reads a two-byte pair.
  while (at + 1 < bytes.size() && row < h.height) {
    const auto count = static_cast<uint8_t>(bytes[at]);
    const auto value = static_cast<uint8_t>(bytes[at + 1]);
    at += 2;
    if (count > 0) {
      // An encoded run: `count` copies of index `value`.
      for (uint32_t i = 0; i < count; ++i) put(value);
    } else if (value == 0) {  // end of line
      x = 0;
      ++row;
    } else if (value == 1) {  // end of picture
      break;
    } else if (value == 2) {  // move right and up
      if (at + 1 >= bytes.size()) return make_error("the BMP's runs end early");
      x += static_cast<uint8_t>(bytes[at]);
      row += static_cast<uint8_t>(bytes[at + 1]);
      at += 2;
    } else {  // literal pixels, padded to a 16-bit boundary
      // An absolute run has `value` indices (3 or more); `value` 3 consumes 4 bytes with its
      // padding.
      if (at + value > bytes.size()) return make_error("the BMP's runs end early");
      for (uint32_t i = 0; i < value; ++i) put(static_cast<uint8_t>(bytes[at + i]));
      at += value + (value & 1U);
    }
  }
  RgbaImage out{h.width, h.height, std::vector<uint8_t>(index.size() * 4)};
  for (size_t i = 0; i < index.size(); ++i) {
    // An index is at most 255, so it always falls inside the 256-entry palette.
    const uint32_t rgba = palette[index[i]];
    out.pixels[i * 4] = static_cast<uint8_t>(rgba);
    out.pixels[i * 4 + 1] = static_cast<uint8_t>(rgba >> 8);
    out.pixels[i * 4 + 2] = static_cast<uint8_t>(rgba >> 16);
    out.pixels[i * 4 + 3] = 255;
  }
  return out;
}

}  // namespace orvane::image
