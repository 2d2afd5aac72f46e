// Image decoding and PNG encoding: the header is read first so a declared size
// can be refused before any pixel memory exists.
#include "image/image_codec.h"

#include "image/bmp_rle.h"
#include "image/tiff_codec.h"

#include <png.h>
#include <stb/stb_image.h>
// stb_quiet.h includes the resize header under this name and then undefines it. This translation
// unit sees declarations only.
#define ORVANE_STB_HEADER <stb/stb_image_resize.h>
#include "image/stb_quiet.h"
#include <webp/decode.h>

#include <climits>
#include <csetjmp>
#include <cstring>
#include <memory>

namespace orvane::image {
namespace {

// For input shorter than `magic`, substr returns fewer bytes, so the comparison fails without
// reading past the end.
bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

bool is_webp(std::string_view bytes) {
  return bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP";
}

// The first matching signature wins. Any "BM" file counts as Bmp here; the callers route
// run-length BMPs separately with is_rle_bmp.
Result<ImageFormat> sniff(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::Gif;
  if (starts_with(bytes, "BM")) return ImageFormat::Bmp;
  if (is_webp(bytes)) return ImageFormat::WebP;
  if (is_tiff(bytes)) return ImageFormat::Tiff;
  return make_error("unknown image format");
}

const stbi_uc* stb_data(std::string_view bytes) { return reinterpret_cast<const stbi_uc*>(bytes.data()); }

}  // namespace

// Sizes come from four routes: PNG from its IHDR chunk directly, WebP from libwebp, TIFF and
// run-length BMP from this project's parsers, and all other formats from stb_image's probe.
Result<ImageHeader> read_image_header(std::string_view bytes) {
  // stb_image takes the buffer length as an int.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return make_error("image file too large");
  auto format = sniff(bytes);
  if (!format.ok()) return format.error();
  int width = 0;
  int height = 0;
  if (*format == ImageFormat::Png) {
    // IHDR comes first; stb's own probe refuses large sizes with a vaguer reason.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return make_error("unreadable PNG header");
    // Big-endian read: bytes 00 00 01 00 give 256. Width sits at offset 16 and height at 20.
    const auto be32 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
      return v;
    };
    // Both values are narrowed to int below, so larger ones are refused.
    if (be32(16) > INT32_MAX || be32(20) > INT32_MAX) return make_error("unreadable PNG header");
    width = static_cast<int>(be32(16));
    height = static_cast<int>(be32(20));
  } else if (*format == ImageFormat::WebP) {
    if (WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height) == 0) {
      return make_error("unreadable WebP header");
    }
  } else if (*format == ImageFormat::Tiff || (*format == ImageFormat::Bmp && is_rle_bmp(bytes))) {
    // Both helpers return a pair of unsigned 32-bit sizes, so the range check below covers either.
    auto size = *format == ImageFormat::Tiff ? tiff_size(bytes) : rle_bmp_size(bytes);
    if (!size.ok()) return size.error();
    if (size->first > INT32_MAX || size->second > INT32_MAX) return make_error("the image declares too many pixels");
    width = static_cast<int>(size->first);
    height = static_cast<int>(size->second);
  } else {
    int channels = 0;
    // This handles JPEG, GIF and other BMPs. stbi_failure_reason gives stb's text for the failure.
    if (stbi_info_from_memory(stb_data(bytes), static_cast<int>(bytes.size()), &width, &height, &channels) == 0) {
      return make_error(std::string("unreadable header: ") + stbi_failure_reason());
    }
  }
  // A header that declares no pixels is as unreadable as a broken one.
  if (width <= 0 || height <= 0) return make_error("the image declares no pixels");
  return ImageHeader{*format, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

// Decoding always goes through read_image_header first, so unknown formats and zero sizes fail
// before any decoder runs. The format it reports picks the decoder.
Result<RgbaImage> decode_image(std::string_view bytes) {
  auto header = read_image_header(bytes);
  if (!header.ok()) return header.error();
  RgbaImage image;
  if (header->format == ImageFormat::WebP) {
    image.width = header->width;
    image.height = header->height;
    // The WebP buffer is sized from the header and decoded in place. The stride is width*4,
    // matching RgbaImage's unpadded rows.
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    const int stride = static_cast<int>(image.width * 4);
    if (WebPDecodeRGBAInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image.pixels.data(),
                           image.pixels.size(), stride) == nullptr) {
      return make_error("cannot decode the WebP data");
    }
    return image;
  }
  if (header->format == ImageFormat::Tiff) return decode_tiff(bytes);
  if (header->format == ImageFormat::Bmp && is_rle_bmp(bytes)) return decode_rle_bmp(bytes);
  int width = 0;
  int height = 0;
  int channels = 0;
  // The deleter frees stb's buffer on every return path.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(stb_data(bytes), static_cast<int>(bytes.size()), &width, &height, &channels, 4),
      &stbi_image_free);
  if (!pixels) return make_error(std::string("cannot decode the image: ") + stbi_failure_reason());
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  // stb was asked for 4 channels, so the buffer holds width*height*4 bytes whatever the file's own
  // channel count.
  image.pixels.assign(pixels.get(), pixels.get() + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return image;
}

namespace {

// Shared between the write callback (bytes) and the error callback (text); libpng hands it back
// through its io and error pointers.
struct PngSink {
  std::string bytes;
  std::string error;
};

// libpng expects this handler never to return; the longjmp resumes at the setjmp in write_png.
void on_png_error(png_structp png, png_const_charp message) {
  static_cast<PngSink*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}
// Output accumulates in memory, chunk by chunk.
void on_png_write(png_structp png, png_bytep data, size_t length) {
  static_cast<PngSink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}
// Nothing to flush, because the output is a string.
void on_png_flush(png_structp) {}

// Kept free of C++ objects with destructors: libpng reports errors by longjmp.
bool write_png(PngSink* sink, const RgbaImage* image, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, &on_png_error, &on_png_warning);
  if (png == nullptr) {
    sink->error = "cannot create the PNG writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero when on_png_error jumps back. Both failure paths end here, so the
  // structures are destroyed exactly once.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    // A message recorded by on_png_error is kept over the generic one.
    if (sink->error.empty()) sink->error = "cannot create the PNG writer";
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, &on_png_write, &on_png_flush);
  png_set_IHDR(png, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // No filter and the fastest deflate level: on real screens (gradients,
  // anti-aliased text, photos) this is both the quickest and about as small as
  // the filtered choices; run-length deflate only wins on flat fills.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  // `rows` holds one pointer per image row, prepared by encode_png.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// Validates the buffer against the declared size, builds row pointers into it, then hands both to
// write_png.
Result<std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return make_error("image has no pixels");
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return make_error("pixel buffer does not match the image size");
  }
  // The const_cast exists only because libpng's row type is non-const.
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * image.width * 4);
  }
  PngSink sink;
  // Reserves a quarter of the raw size as a first guess; 100x100 pixels (40000 bytes) reserve
  // 10000.
  sink.bytes.reserve(image.pixels.size() / 4);
  if (!write_png(&sink, &image, rows.data())) return make_error(sink.error);
  return std::move(sink.bytes);
}

Result<RgbaImage> resize_image(const RgbaImage& image, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) {
    return make_error("cannot resize an empty image");
  }
  // stb takes sizes and strides as int, and a stride is width*4, so widths are capped at
  // INT32_MAX/4.
  if (image.width > INT32_MAX / 4 || width > INT32_MAX / 4 || image.height > INT32_MAX || height > INT32_MAX) {
    return make_error("image too large to resize");
  }
  RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  // Four channels with no alpha index means alpha is filtered like colour, not used to weight it.
  // Edges are clamped and no colour-space conversion is done.
  const int done = stbir_resize_uint8_generic(
      image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
      static_cast<int>(image.width * 4), out.pixels.data(), static_cast<int>(width), static_cast<int>(height),
      static_cast<int>(width * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
      STBIR_COLORSPACE_LINEAR, nullptr);
  if (done == 0) return make_error("the resampler failed");
  return out;
}

}  // namespace orvane::image
