// Monitors from RandR, pixels from the root window: XShmGetImage into a shared
// segment when the server can attach it (a local server), else XGetImage.
// X hands pixels in the visual's layout with an undefined padding byte; they
// leave here as RGBA with alpha 255.
#include "platform/x11/x11_display_source.h"

#include "platform/x11/x_connection.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// Fills `out`, reusing its buffer when the size is unchanged.
Status to_rgba(const XImage& image, const Visual& visual, image::RgbaImage& out) {
  out.width = static_cast<uint32_t>(image.width);
  out.height = static_cast<uint32_t>(image.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  const auto* src = reinterpret_cast<const uint8_t*>(image.data);
  uint8_t* dst = out.pixels.data();
  const size_t stride = static_cast<size_t>(image.bytes_per_line);

  if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && visual.red_mask == 0xff0000 &&
      visual.green_mask == 0xff00 && visual.blue_mask == 0xff) {
    // The common case: little-endian B, G, R, padding. Whole words, no
    // branches, so the compiler vectorises the row.
    for (uint32_t y = 0; y < out.height; ++y) {
      const uint8_t* __restrict row = src + y * stride;
      uint8_t* __restrict to = dst + static_cast<size_t>(y) * out.width * 4;
      for (uint32_t x = 0; x < out.width; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
        const uint32_t rgba = ((v >> 16) & 0xffU) | (v & 0xff00U) | ((v & 0xffU) << 16) | 0xff000000U;
        std::memcpy(to + static_cast<size_t>(x) * 4, &rgba, 4);
      }
    }
    return ok_status();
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
  return ok_status();
}

Result<image::RgbaImage> to_rgba(const XImage& image, const Visual& visual) {
  image::RgbaImage out;
  auto converted = to_rgba(image, visual, out);
  if (!converted.ok()) return converted.error();
  return out;
}

// One MIT-SHM segment attached to the server, kept while captures of its size
// repeat: creating and attaching 8 MB per screenshot costs more than the copy.
struct SharedImage {
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  uint32_t width = 0;
  uint32_t height = 0;
};

// The connection a source keeps across captures, with its segments. Used only
// under the source's lock; freed when the last handle to it goes.
class Session {
 public:
  Session(std::unique_ptr<XConnection> connection, std::string name)
      : x(std::move(connection)), display_name(std::move(name)) {}
  ~Session() {
    for (auto& shared : segments) release(*shared);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void release(SharedImage& shared) {
    if (!x->lost()) {
      XShmDetach(x->display(), &shared.segment);
      (void)x->sync("releasing shared memory");
    }
    shared.image->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(shared.image);
    shmdt(shared.segment.shmaddr);
  }

  std::unique_ptr<XConnection> x;
  std::string display_name;
  std::optional<bool> shares_memory;  // unknown until the first capture asks
  // Oldest first; on the heap because Xlib keeps the segment's address.
  std::vector<std::unique_ptr<SharedImage>> segments;
};

// Few monitors differ in size; more sizes than this evict the oldest segment.
constexpr size_t kMaxSegments = 4;

struct SourceState {
  std::mutex mutex;
  std::shared_ptr<Session> session;
};

class X11Connection final : public DisplayConnection {
 public:
  X11Connection(std::shared_ptr<SourceState> state, std::shared_ptr<Session> session, CaptureMethod method)
      : state_(std::move(state)), session_(std::move(session)), method_(method) {}

  Result<std::vector<Monitor>> monitors() override {
    std::lock_guard lock(state_->mutex);
    return query_monitors(*session_->x);
  }

  Result<image::RgbaImage> capture(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    image::RgbaImage out;
    auto captured = capture_into(x, y, width, height, out);
    if (!captured.ok()) return captured.error();
    return out;
  }

  Status capture_into(int32_t x, int32_t y, uint32_t width, uint32_t height, image::RgbaImage& into) override {
    if (width == 0 || height == 0) return make_error("cannot capture an empty rectangle");
    std::lock_guard lock(state_->mutex);
    XConnection& connection = *session_->x;
    if (method_ == CaptureMethod::SharedMemoryOrCopy && !session_->shares_memory.has_value()) {
      int major = 0;
      int minor = 0;
      Bool pixmaps = False;
      session_->shares_memory = XShmQueryVersion(connection.display(), &major, &minor, &pixmaps) != 0;
    }
    if (method_ == CaptureMethod::SharedMemoryOrCopy && session_->shares_memory.value_or(false)) {
      auto shared = capture_shared(x, y, width, height, into);
      if (shared.ok() || connection.lost()) return shared;
    }
    auto copied = capture_copy(x, y, width, height);
    if (!copied.ok()) return copied.error();
    into = std::move(copied).value();
    return ok_status();
  }

  // The root's children in stacking order. Top-level windows carry the owner's
  // pid in _NET_WM_PID; a reparenting window manager puts them one level down,
  // inside its frames, so a frame takes the pid of the client it holds. The
  // client (the window with WM_STATE, else the one with the pid) is the id a
  // window manager is asked about.
  Result<std::vector<TopLevelWindow>> top_level_windows() override {
    std::lock_guard lock(state_->mutex);
    Display* display = session_->x->display();
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    const Atom state_atom = XInternAtom(display, "WM_STATE", True);
    std::vector<TopLevelWindow> out;
    for (Window window : children_of(session_->x->root())) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
          attributes.c_class == InputOnly) {
        continue;
      }
      int64_t pid = pid_atom == None ? -1 : window_pid(window, pid_atom);
      Window client = pid >= 0 || has_property(window, state_atom) ? window : 0;
      if (client == 0) {
        for (Window child : children_of(window)) {
          const int64_t child_pid = pid_atom == None ? -1 : window_pid(child, pid_atom);
          if (child_pid >= 0 || has_property(child, state_atom)) {
            client = child;
            pid = child_pid;
            break;
          }
        }
      }
      // Children of the root report their place in root coordinates.
      const int border = attributes.border_width;
      out.push_back(TopLevelWindow{WindowRect{attributes.x, attributes.y,
                                              static_cast<uint32_t>(attributes.width + 2 * border),
                                              static_cast<uint32_t>(attributes.height + 2 * border)},
                                   pid < 0 ? 0 : pid, client == 0 ? window : client});
    }
    // A window that vanished meanwhile gives BadWindow: it simply is not listed.
    session_->x->clear_error();
    if (session_->x->lost()) return make_error("the X server went away");
    return out;
  }

  // _NET_ACTIVE_WINDOW as a pager sends it (source 2), which window managers
  // obey without focus-stealing checks; without a window manager the window is
  // raised and focused directly.
  Status activate_window(uint64_t id) override {
    std::lock_guard lock(state_->mutex);
    XConnection& connection = *session_->x;
    Display* display = connection.display();
    const auto window = static_cast<Window>(id);
    if (managed()) {
      send_to_root(window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0});
    } else {
      XRaiseWindow(display, window);
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    return connection.sync("raising a window");
  }

  // A window manager may keep any window it manages partly on screen and raise
  // it when its program asks, so the window leaves its care: withdrawn (ICCCM),
  // then shown again as override-redirect far off screen and at the bottom,
  // where no manager places, raises or focuses it. The program still sees its
  // window mapped and goes on drawing.
  Status keep_out_of_sight(uint64_t id) override {
    constexpr int kOffScreen = -32000;
    std::unique_lock lock(state_->mutex);
    XConnection& connection = *session_->x;
    Display* display = connection.display();
    const auto window = static_cast<Window>(id);
    const bool reparented = parent_of(window) != connection.root();
    XWithdrawWindow(display, window, DefaultScreen(display));
    auto withdrawn = connection.sync("withdrawing a window");
    if (!withdrawn.ok()) return withdrawn;
    // The manager hands the window back to the root when it has let it go.
    for (int wait = 0; reparented && wait < 40 && parent_of(window) != connection.root(); ++wait) {
      lock.unlock();
      usleep(25000);
      lock.lock();
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
    XMoveWindow(display, window, kOffScreen, kOffScreen);
    XMapWindow(display, window);
    XLowerWindow(display, window);
    return connection.sync("moving a window off screen");
  }

 private:
  // Whether a window manager that follows EWMH runs (it names its check window on the root).
  bool managed() {
    const Atom check = XInternAtom(session_->x->display(), "_NET_SUPPORTING_WM_CHECK", True);
    return check != None && has_property(session_->x->root(), check);
  }

  void send_to_root(Window window, const char* message, std::initializer_list<long> data) {
    Display* display = session_->x->display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    size_t i = 0;
    for (long value : data) event.xclient.data.l[i++] = value;
    XSendEvent(display, session_->x->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  bool has_property(Window window, Atom property) {
    if (property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(session_->x->display(), window, property, 0, 1, False, AnyPropertyType,
                                          &type, &format, &items, &after, &data) == Success &&
                       type != None;
    if (data != nullptr) XFree(data);
    return found;
  }

  Window parent_of(Window window) {
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    if (XQueryTree(session_->x->display(), window, &root, &parent, &list, &count) == 0) parent = 0;
    if (list != nullptr) XFree(list);
    return parent;
  }

  std::vector<Window> children_of(Window window) {
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(session_->x->display(), window, &root, &parent, &list, &count) != 0 && list != nullptr) {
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
    if (XGetWindowProperty(session_->x->display(), window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && items == 1 && data != nullptr) {
      pid = static_cast<int64_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  Visual& visual() const { return *DefaultVisual(session_->x->display(), DefaultScreen(session_->x->display())); }
  int depth() const { return DefaultDepth(session_->x->display(), DefaultScreen(session_->x->display())); }

  Result<image::RgbaImage> capture_copy(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    XConnection& connection = *session_->x;
    XImage* image = XGetImage(connection.display(), connection.root(), x, y, width, height, AllPlanes, ZPixmap);
    auto status = connection.sync("copying the screen");
    if (image == nullptr || !status.ok()) {
      if (image != nullptr) XDestroyImage(image);
      return status.ok() ? make_error("the X server returned no image") : status.error();
    }
    auto pixels = to_rgba(*image, visual());
    XDestroyImage(image);
    return pixels;
  }

  // The segment for this size, created and attached on first use.
  Result<SharedImage*> segment_for(uint32_t width, uint32_t height) {
    auto& segments = session_->segments;
    for (auto& shared : segments) {
      if (shared->width == width && shared->height == height) return shared.get();
    }
    XConnection& connection = *session_->x;
    Display* display = connection.display();
    auto made = std::make_unique<SharedImage>();
    SharedImage& shared = *made;
    shared.width = width;
    shared.height = height;
    shared.image = XShmCreateImage(display, &visual(), static_cast<unsigned>(depth()), ZPixmap, nullptr,
                                   &shared.segment, width, height);
    if (shared.image == nullptr) return make_error("cannot create a shared-memory image");
    const size_t size = static_cast<size_t>(shared.image->bytes_per_line) * static_cast<size_t>(shared.image->height);
    shared.segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shared.segment.shmid < 0) {
      const int code = errno;
      XDestroyImage(shared.image);
      return make_error("cannot create a shared-memory segment: " + os_error_text(code));
    }
    shared.segment.shmaddr = static_cast<char*>(shmat(shared.segment.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes when both sides have detached.
    shmctl(shared.segment.shmid, IPC_RMID, nullptr);
    if (shared.segment.shmaddr == reinterpret_cast<char*>(-1)) {
      const int code = errno;
      XDestroyImage(shared.image);
      return make_error("cannot attach a shared-memory segment: " + os_error_text(code));
    }
    shared.image->data = shared.segment.shmaddr;
    shared.segment.readOnly = False;
    XShmAttach(display, &shared.segment);
    auto attached = connection.sync("sharing memory with the X server");
    if (!attached.ok()) {
      // A server that cannot reach our memory (a remote one) will not later.
      if (!connection.lost()) session_->shares_memory = false;
      shared.image->data = nullptr;
      XDestroyImage(shared.image);
      shmdt(shared.segment.shmaddr);
      return attached.error();
    }
    if (segments.size() >= kMaxSegments) {
      session_->release(*segments.front());
      segments.erase(segments.begin());
    }
    segments.push_back(std::move(made));
    return segments.back().get();
  }

  Status capture_shared(int32_t x, int32_t y, uint32_t width, uint32_t height, image::RgbaImage& into) {
    auto shared = segment_for(width, height);
    if (!shared.ok()) return shared.error();
    XConnection& connection = *session_->x;
    XShmGetImage(connection.display(), connection.root(), (*shared)->image, x, y, AllPlanes);
    auto copied = connection.sync("copying the screen");
    if (!copied.ok()) return copied.error();
    return to_rgba(*(*shared)->image, visual(), into);
  }

  std::shared_ptr<SourceState> state_;
  std::shared_ptr<Session> session_;
  CaptureMethod method_;
};

// Keeps one connection to $DISPLAY for every capture, opening a new one when
// $DISPLAY names another server or the kept one no longer answers.
class X11DisplaySource final : public DisplaySource {
 public:
  explicit X11DisplaySource(CaptureMethod method) : method_(method) {}
  Result<std::unique_ptr<DisplayConnection>> open() override {
    const char* named = std::getenv("DISPLAY");
    const std::string display_name = named == nullptr ? "" : named;
    std::lock_guard lock(state_->mutex);
    auto& session = state_->session;
    if (session && (session->display_name != display_name || !session->x->sync("checking the display").ok())) {
      session.reset();
    }
    if (!session) {
      auto connection = XConnection::open();
      if (!connection.ok()) return connection.error();
      session = std::make_shared<Session>(std::move(connection).value(), display_name);
    }
    return std::unique_ptr<DisplayConnection>(new X11Connection(state_, session, method_));
  }

 private:
  CaptureMethod method_;
  std::shared_ptr<SourceState> state_ = std::make_shared<SourceState>();
};

}  // namespace

std::unique_ptr<DisplaySource> make_x11_display_source(CaptureMethod method) {
  return std::make_unique<X11DisplaySource>(method);
}

}  // namespace x11

DisplaySource& system_display_source() {
  // Never destroyed: its kept connection must not be closed after the X
  // module's own statics are gone at exit.
  static DisplaySource* source = x11::make_x11_display_source(x11::CaptureMethod::SharedMemoryOrCopy).release();
  return *source;
}

}  // namespace orvane::platform
