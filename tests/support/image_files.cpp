/*
 * Builds image files in memory from an `RgbaImage`. stb writes PNG, JPEG and BMP; libwebp writes
 * WebP; libtiff writes TIFF through a temporary file. The run-length BMP and the GIF are assembled
 * byte by byte. `declare_size` then overwrites header fields so that a file claims a different
 * size over unchanged pixel data. The `put_*` helpers write into bytes that already exist, so
 * every offset they are given must lie inside the string.
 */
#include "support/image_files.h"

#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <cstring>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define ORVANE_STB_HEADER <stb/stb_image_write.h>
#include "image/stb_quiet.h"

namespace orvane::testing {
namespace {

// The stb write callback. `context` is the output string, and each chunk is appended to it in
// order.
void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// These write only the low 16 or 32 bits of `v`, in the given byte order, and they do not check
// the string's length.
void put_be16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
void put_le16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put_le32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void put_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * (3 - i)));
}

// Rows bottom-up; even rows as runs, odd rows (three pixels or more) as literal
// pixels, so both kinds of run are read.
std::string bmp_rle8(const image::RgbaImage& image) {
  // Colours get palette indices in the order they first appear, found by a linear search over at
  // most 256 entries.
  std::vector<uint32_t> palette;
  std::vector<uint8_t> index(size_t{image.width} * image.height);
  for (size_t i = 0; i < index.size(); ++i) {
    uint32_t rgba = 0;
    std::memcpy(&rgba, &image.pixels[i * 4], 4);
    auto at = std::find(palette.begin(), palette.end(), rgba);
    if (at == palette.end()) {
      if (palette.size() == 256) throw std::runtime_error("more than 256 colours");
      palette.push_back(rgba);
      at = palette.end() - 1;
    }
    index[i] = static_cast<uint8_t>(at - palette.begin());
  }
  std::string runs;
  for (uint32_t r = 0; r < image.height; ++r) {
    // BMP rows go bottom-up: with height 4, output row 0 is source row 3.
    const uint8_t* row = &index[size_t{image.height - 1 - r} * image.width];
    // Absolute mode is a 0 byte, a count and then the indices. Counts 0 to 2 after a 0 byte are
    // escape codes, and a count must fit in one byte, so only widths 3 to 255 use this mode.
    if (r % 2 == 1 && image.width >= 3 && image.width <= 255) {
      runs += '\0';
      runs += static_cast<char>(image.width);
      for (uint32_t x = 0; x < image.width; ++x) runs += static_cast<char>(row[x]);
      // An absolute run is padded to an even length.
      if (image.width % 2 == 1) runs += '\0';
    } else {
      for (uint32_t x = 0; x < image.width;) {
        uint32_t n = 1;
        while (x + n < image.width && n < 255 && row[x + n] == row[x]) ++n;
        runs += static_cast<char>(n);
        runs += static_cast<char>(row[x]);
        x += n;
      }
    }
    // The end-of-line escape follows every row, and the end-of-bitmap escape follows the last one.
    runs += std::string("\0\0", 2);
  }
  runs += std::string("\0\1", 2);
  const uint32_t info = 124;
  // The 14-byte file header, the 124-byte version-5 info header and 256 four-byte palette entries
  // give pixel data at offset 1162.
  const uint32_t offset = 14 + info + 256 * 4;
  // The header starts zero-filled, so every field not set below stays 0.
  std::string out(offset, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put_le32(out, 2, offset + static_cast<uint32_t>(runs.size()));
  put_le32(out, 10, offset);
  put_le32(out, 14, info);
  put_le32(out, 18, image.width);
  put_le32(out, 22, image.height);
  put_le16(out, 26, 1);
  put_le16(out, 28, 8);
  put_le32(out, 30, 1);  // BI_RLE8
  put_le32(out, 34, static_cast<uint32_t>(runs.size()));
  // The header always declares 256 colours, and palette entries beyond the used ones stay zero.
  put_le32(out, 46, 256);
  for (size_t i = 0; i < palette.size(); ++i) {
    const uint32_t c = palette[i];  // R, G, B, A in memory order
    // On a little-endian host, pixel bytes 11 22 33 ff read as 0xff332211, so `>> 16` gives blue
    // first, matching BMP's blue, green, red entry order.
    out[14 + info + i * 4] = static_cast<char>(c >> 16);
    out[14 + info + i * 4 + 1] = static_cast<char>(c >> 8);
    out[14 + info + i * 4 + 2] = static_cast<char>(c);
  }
  return out + runs;
}

std::string tiff_file(const image::RgbaImage& image) {
  // libtiff writes to a path here, so the file is named after the process id and removed after it
  // has been read back.
  const auto path = std::filesystem::temp_directory_path() / ("orvane-test-" + std::to_string(getpid()) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("cannot write a TIFF");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  // Three samples per pixel: the alpha channel is dropped.
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // A single strip holds every row.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height);
  std::vector<uint8_t> row(size_t{image.width} * 3);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      std::memcpy(&row[size_t{x} * 3], &image.pixels[(size_t{y} * image.width + x) * 4], 3);
    }
    TIFFWriteScanline(tiff, row.data(), y, 0);
  }
  // Closing the TIFF finishes the file before it is read back.
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  return bytes.str();
}

}  // namespace

// `rgba` is packed as 0xRRGGBBAA: 0xff000080 gives R 255, G 0, B 0, A 128 for each pixel.
image::RgbaImage solid(uint32_t width, uint32_t height, uint32_t rgba) {
  image::RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < out.pixels.size(); i += 4) {
    out.pixels[i] = static_cast<uint8_t>(rgba >> 24);
    out.pixels[i + 1] = static_cast<uint8_t>(rgba >> 16);
    out.pixels[i + 2] = static_cast<uint8_t>(rgba >> 8);
    out.pixels[i + 3] = static_cast<uint8_t>(rgba);
  }
  return out;
}

std::string encode_file(const image::RgbaImage& image, FileFormat format) {
  std::string out;
  const int w = static_cast<int>(image.width);
  const int h = static_cast<int>(image.height);
  switch (format) {
    case FileFormat::Png: stbi_write_png_to_func(append, &out, w, h, 4, image.pixels.data(), w * 4); break;
    case FileFormat::Jpeg: stbi_write_jpg_to_func(append, &out, w, h, 4, image.pixels.data(), 95); break;
    case FileFormat::Bmp: stbi_write_bmp_to_func(append, &out, w, h, 4, image.pixels.data()); break;
    case FileFormat::BmpRle8: out = bmp_rle8(image); break;
    case FileFormat::Tiff: out = tiff_file(image); break;
    case FileFormat::WebP:
    case FileFormat::WebPLossless: {
      uint8_t* data = nullptr;
      // A failed encode returns size 0 and leaves `out` empty, which reaches the throw below.
      const size_t size = format == FileFormat::WebP
                              ? WebPEncodeRGBA(image.pixels.data(), w, h, w * 4, 95.0F, &data)
                              : WebPEncodeLosslessRGBA(image.pixels.data(), w, h, w * 4, &data);
      out.assign(reinterpret_cast<const char*>(data), size);
      WebPFree(data);
      break;
    }
    case FileFormat::Gif: {
      // 8 x 8, a two-entry palette, every pixel index 0. The LZW stream sends
      // "clear, 0, 0" repeatedly so codes stay 3 bits wide.
      const uint8_t r = image.pixels.empty() ? 0 : image.pixels[0];
      const uint8_t g = image.pixels.empty() ? 0 : image.pixels[1];
      const uint8_t b = image.pixels.empty() ? 0 : image.pixels[2];
      std::string lzw;
      uint32_t buffer = 0;
      int bits = 0;
      // Packs 3-bit codes least-significant bit first, emitting each byte as soon as eight bits
      // are ready.
      const auto put = [&](uint32_t code) {
        buffer |= code << bits;
        bits += 3;
        while (bits >= 8) {
          lzw += static_cast<char>(buffer & 0xffU);
          buffer >>= 8;
          bits -= 8;
        }
      };
      // 32 rounds of two pixels cover all 64 pixels of 8 x 8.
      for (int i = 0; i < 32; ++i) {
        put(4);
        put(0);
        put(0);
      }
      // With a minimum code size of 2, the clear code is 4 and the end code is 5. In all, 97 codes
      // of 3 bits make 291 bits, which is 37 bytes with the partial last byte.
      put(5);
      if (bits > 0) lzw += static_cast<char>(buffer & 0xffU);
      out = std::string("GIF89a") + std::string("\x08\x00\x08\x00\x80\x00\x00", 7);
      out += static_cast<char>(r);
      out += static_cast<char>(g);
      out += static_cast<char>(b);
      out += std::string("\x00\x00\x00", 3);
      out += std::string("\x2c\x00\x00\x00\x00\x08\x00\x08\x00\x00", 10);
      out += '\x02';
      // 37 bytes fit in one sub-block, so a single length byte covers the whole stream.
      out += static_cast<char>(lzw.size());
      out += lzw;
      out += std::string("\x00\x3b", 2);
      break;
    }
  }
  // Every format fails the same way when it produces no bytes.
  if (out.empty()) throw std::runtime_error("encoding failed");
  return out;
}

// The offsets assume files shaped like those `encode_file` produces, and no lengths are checked.
std::string declare_size(std::string file, FileFormat format, uint32_t width, uint32_t height) {
  switch (format) {
    case FileFormat::Png:  // IHDR follows the signature and the chunk's length and type
      // 8 signature bytes plus 4 length bytes plus 4 type bytes put the width at 16 and the height
      // at 20.
      put_be32(file, 16, width);
      put_be32(file, 20, height);
      break;
    case FileFormat::Jpeg:
      // Finds the first baseline or progressive frame header. After the marker come the length and
      // the precision, then the height at +5 and the width at +7. The bound keeps the last write,
      // at i + 8, inside the file. With no such header the file is returned unchanged.
      for (size_t i = 2; i + 9 < file.size(); ++i) {
        const auto marker = static_cast<unsigned char>(file[i + 1]);
        if (static_cast<unsigned char>(file[i]) == 0xff && (marker == 0xc0 || marker == 0xc2)) {
          put_be16(file, i + 5, height);
          put_be16(file, i + 7, width);
          break;
        }
      }
      break;
    case FileFormat::Bmp:
    case FileFormat::BmpRle8:
      put_le32(file, 18, width);
      put_le32(file, 22, height);
      break;
    case FileFormat::Gif:
      // The logical screen size follows the six-byte signature.
      put_le16(file, 6, width);
      put_le16(file, 8, height);
      put_le16(file, 26, width);
      put_le16(file, 28, height);
      break;
    case FileFormat::Tiff:
      // libtiff writes the directory at the end; its first two entries are the
      // width and the height, as LONG values.
      for (size_t at : {size_t{0}, size_t{12}}) {
        uint32_t dir = 0;
        // Bytes 4 to 7 hold the first directory's offset. Each entry is 12 bytes: a 2-byte tag, a
        // 2-byte type, a 4-byte count and then the value. With the directory at 1000, the width is
        // written at 1010 and the height at 1022.
        std::memcpy(&dir, file.data() + 4, 4);
        put_le32(file, dir + 2 + at + 8, at == 0 ? width : height);
      }
      break;
    case FileFormat::WebP:
    case FileFormat::WebPLossless: {
      // Lossless header after "RIFF....WEBPVP8L" + size + signature: 14 bits each of width-1 and height-1.
      if (file.substr(12, 4) != "VP8L") throw std::runtime_error("not a lossless WebP");
      uint32_t bits = 0;
      // The 12-byte RIFF header, the "VP8L" tag, the 4-byte chunk size and the 1-byte signature
      // put the size bits at byte 21.
      std::memcpy(&bits, file.data() + 21, 4);
      // The top four bits are kept. For 640 x 480 the low 28 bits become 639 | 479 << 14.
      bits = (bits & ~0x0fffffffU) | ((width - 1) & 0x3fffU) | (((height - 1) & 0x3fffU) << 14);
      std::memcpy(file.data() + 21, &bits, 4);
      break;
    }
  }
  return file;
}

}  // namespace orvane::testing
