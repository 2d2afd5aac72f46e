// Monitors from RandR, pixels from the root window: XShmGetImage into a shared
// segment when the server can attach it (a local server), else XGetImage.
// X hands pixels in the visual's layout with an undefined padding byte; they
// leave here as RGBA with alpha 255.
#include "platform/x11/x11_display_source.h"

#include "platform/x11/x_connection.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "core/os_error.h"

namespace orvane::platform {
namespace x11 {
namespace {

// One channel of a visual: where its bits are and how to widen them to 8.
struct Channel {
  unsigned shift = 0;
  unsigned bits = 0;
  uint8_t from(uint32_t pixel, unsigned long mask) const {
    const uint32_t value = (pixel & static_cast<uint32_t>(mask)) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    return static_cast<uint8_t>((value * 255U) / ((1U << bits) - 1U));
  }
};

Channel channel_of(unsigned long mask) {
  if (mask == 0) return {};
  return Channel{static_cast<unsigned>(std::countr_zero(mask)), static_cast<unsigned>(std::popcount(mask))};
}

Result<image::RgbaImage> to_rgba(const XImage& image, const Visual& visual) {
  image::RgbaImage out;
  out.width = static_cast<uint32_t>(image.width);
  out.height = static_cast<uint32_t>(image.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  const auto* src = reinterpret_cast<const uint8_t*>(image.data);
  uint8_t* dst = out.pixels.data();
  const size_t stride = static_cast<size_t>(image.bytes_per_line);

  if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && visual.red_mask == 0xff0000 &&
      visual.green_mask == 0xff00 && visual.blue_mask == 0xff) {
    // The common case: little-endian B, G, R, padding.
    for (uint32_t y = 0; y < out.height; ++y) {
      const uint8_t* row = src + y * stride;
      uint8_t* to = dst + static_cast<size_t>(y) * out.width * 4;
      for (uint32_t x = 0; x < out.width; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
        const uint32_t rgba = ((v >> 16) & 0xffU) | (v & 0xff00U) | ((v & 0xffU) << 16) | 0xff000000U;
        std::memcpy(to + static_cast<size_t>(x) * 4, &rgba, 4);
      }
    }
    return out;
  }

  const int bytes = image.bits_per_pixel / 8;
  if (visual.c_class != TrueColor && visual.c_class != DirectColor) {
    return make_error("the screen's visual is not true-colour");
  }
  if (bytes < 1 || bytes > 4 || image.bits_per_pixel % 8 != 0) {
    return make_error("unsupported pixel size of " + std::to_string(image.bits_per_pixel) + " bits");
  }
  const Channel red = channel_of(visual.red_mask);
  const Channel green = channel_of(visual.green_mask);
  const Channel blue = channel_of(visual.blue_mask);
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint8_t* row = src + y * stride;
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * static_cast<size_t>(bytes);
      uint32_t pixel = 0;
      for (int k = 0; k < bytes; ++k) {
        const int shift = image.byte_order == LSBFirst ? 8 * k : 8 * (bytes - 1 - k);
        pixel |= static_cast<uint32_t>(p[k]) << shift;
      }
      uint8_t* to = dst + (static_cast<size_t>(y) * out.width + x) * 4;
      to[0] = red.from(pixel, visual.red_mask);
      to[1] = green.from(pixel, visual.green_mask);
      to[2] = blue.from(pixel, visual.blue_mask);
      to[3] = 255;
    }
  }
  return out;
}

class X11Connection final : public DisplayConnection {
 public:
  X11Connection(std::unique_ptr<XConnection> connection, CaptureMethod method)
      : x_(std::move(connection)), method_(method) {}

  Result<std::vector<Monitor>> monitors() override { return query_monitors(*x_); }

  Result<image::RgbaImage> capture(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    if (width == 0 || height == 0) return make_error("cannot capture an empty rectangle");
    Display* display = x_->display();
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    if (method_ == CaptureMethod::SharedMemoryOrCopy && XShmQueryVersion(display, &major, &minor, &pixmaps) != 0) {
      auto shared = capture_shared(x, y, width, height);
      if (shared.ok() || x_->lost()) return shared;
    }
    return capture_copy(x, y, width, height);
  }

  // Top-level windows carry the owner's pid in _NET_WM_PID; a reparenting window
  // manager puts them one level down, inside its frames, so both levels are read.
  Result<std::vector<WindowRect>> process_windows(int64_t pid) override {
    Display* display = x_->display();
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    std::vector<WindowRect> out;
    if (pid_atom == None) return out;  // no client has ever set it
    std::vector<Window> candidates = children_of(x_->root());
    const size_t top_level = candidates.size();
    for (size_t i = 0; i < top_level; ++i) {
      for (Window child : children_of(candidates[i])) candidates.push_back(child);
    }
    for (Window window : candidates) {
      if (window_pid(window, pid_atom) != pid) continue;
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) continue;
      int x = 0;
      int y = 0;
      Window ignored = 0;
      if (XTranslateCoordinates(display, window, x_->root(), 0, 0, &x, &y, &ignored) == 0) continue;
      out.push_back(WindowRect{x, y, static_cast<uint32_t>(attributes.width), static_cast<uint32_t>(attributes.height)});
    }
    // A window that vanished meanwhile gives BadWindow: it simply is not listed.
    x_->clear_error();
    if (x_->lost()) return make_error("the X server went away");
    return out;
  }

 private:
  std::vector<Window> children_of(Window window) {
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(x_->display(), window, &root, &parent, &list, &count) != 0 && list != nullptr) {
      out.assign(list, list + count);
    }
    if (list != nullptr) XFree(list);
    return out;
  }

  int64_t window_pid(Window window, Atom pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int64_t pid = -1;
    if (XGetWindowProperty(x_->display(), window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && items == 1 && data != nullptr) {
      pid = static_cast<int64_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  Visual& visual() const { return *DefaultVisual(x_->display(), DefaultScreen(x_->display())); }
  int depth() const { return DefaultDepth(x_->display(), DefaultScreen(x_->display())); }

  Result<image::RgbaImage> capture_copy(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    XImage* image = XGetImage(x_->display(), x_->root(), x, y, width, height, AllPlanes, ZPixmap);
    auto status = x_->sync("copying the screen");
    if (image == nullptr || !status.ok()) {
      if (image != nullptr) XDestroyImage(image);
      return status.ok() ? make_error("the X server returned no image") : status.error();
    }
    auto pixels = to_rgba(*image, visual());
    XDestroyImage(image);
    return pixels;
  }

  Result<image::RgbaImage> capture_shared(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    Display* display = x_->display();
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, &visual(), static_cast<unsigned>(depth()), ZPixmap, nullptr, &segment,
                                    width, height);
    if (image == nullptr) return make_error("cannot create a shared-memory image");
    const size_t size = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height);
    segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
      const int code = errno;
      XDestroyImage(image);
      return make_error("cannot create a shared-memory segment: " + os_error_text(code));
    }
    segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes when both sides have detached.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
      const int code = errno;
      XDestroyImage(image);
      return make_error("cannot attach a shared-memory segment: " + os_error_text(code));
    }
    image->data = segment.shmaddr;
    segment.readOnly = False;
    XShmAttach(display, &segment);
    auto attached = x_->sync("sharing memory with the X server");
    Result<image::RgbaImage> result = make_error("not captured");
    if (attached.ok()) {
      XShmGetImage(display, x_->root(), image, x, y, AllPlanes);
      auto copied = x_->sync("copying the screen");
      result = copied.ok() ? to_rgba(*image, visual()) : Result<image::RgbaImage>(copied.error());
      XShmDetach(display, &segment);
      (void)x_->sync("releasing shared memory");
    } else {
      result = attached.error();
    }
    image->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    return result;
  }

  std::unique_ptr<XConnection> x_;
  CaptureMethod method_;
};

class X11DisplaySource final : public DisplaySource {
 public:
  explicit X11DisplaySource(CaptureMethod method) : method_(method) {}
  Result<std::unique_ptr<DisplayConnection>> open() override {
    auto connection = XConnection::open();
    if (!connection.ok()) return connection.error();
    return std::unique_ptr<DisplayConnection>(new X11Connection(std::move(connection).value(), method_));
  }

 private:
  CaptureMethod method_;
};

}  // namespace

std::unique_ptr<DisplaySource> make_x11_display_source(CaptureMethod method) {
  return std::make_unique<X11DisplaySource>(method);
}

}  // namespace x11

DisplaySource& system_display_source() {
  static auto source = x11::make_x11_display_source(x11::CaptureMethod::SharedMemoryOrCopy);
  return *source;
}

}  // namespace orvane::platform
