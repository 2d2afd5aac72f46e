// System-wide shortcut through an X11 key grab on the root window. NumLock and
// CapsLock count as modifiers to X, so each lock combination is grabbed too.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro would rewrite our Status type

#include <sstream>
#include <vector>

#include "platform/gtk/gtk_parts.h"

namespace orvane::platform::gtk {
namespace {

struct Grab {
  unsigned keycode;
  unsigned modifiers;
  std::function<void()> handler;
};

// A function-local static shared by register_global_shortcut, which appends to it, and
// on_root_event, which searches it.
std::vector<Grab>& grabs() {
  static std::vector<Grab> list;
  return list;
}

// Each grab is repeated for these four lock states: none, CapsLock (LockMask), NumLock (usually
// Mod2Mask) and both. X delivers a grabbed key only when the modifier state matches exactly.
constexpr unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Lock bits fall outside this mask, so a press with Control|Mod2 still matches a grab stored as
// ControlMask.
constexpr unsigned kRelevant = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  for (const auto& grab : grabs()) {
    if (event->xkey.keycode == grab.keycode && (event->xkey.state & kRelevant) == grab.modifiers) {
      grab.handler();
      // The first match consumes the event, and GDK does not process it further.
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

Status register_global_shortcut(const std::string& accelerator, std::function<void()> handler) {
  // "Ctrl+Shift+Space" -> modifiers and a key name.
  unsigned modifiers = 0;
  std::string key;
  std::stringstream parts(accelerator);
  std::string part;
  // Example: "Ctrl+Shift+Space" gives ControlMask|ShiftMask and the key "space". Any unrecognised
  // word becomes the key, so with two such words the last one wins. Modifier names are
  // case-sensitive.
  while (std::getline(parts, part, '+')) {
    if (part == "Ctrl" || part == "Control") modifiers |= ControlMask;
    else if (part == "Shift") modifiers |= ShiftMask;
    else if (part == "Alt") modifiers |= Mod1Mask;
    else if (part == "Super" || part == "Meta") modifiers |= Mod4Mask;
    else key = part == "Space" ? "space" : part;
  }
  if (key.empty()) return make_error("invalid shortcut '" + accelerator + "'");

  GdkDisplay* display = gdk_display_get_default();
  // Root-window key grabs exist only on X11, so any other GDK backend is refused here.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return make_error("global shortcuts need an X11 display");
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  KeySym sym = XStringToKeysym(key.c_str());
  if (sym == NoSymbol) return make_error("unknown key '" + key + "'");
  auto keycode = static_cast<unsigned>(XKeysymToKeycode(xdisplay, sym));
  if (keycode == 0) return make_error("key '" + key + "' is not on the keyboard map");

  Window root = DefaultRootWindow(xdisplay);
  // Grab errors such as BadAccess arrive asynchronously; XSync flushes them into the trap before
  // it is popped.
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : kLockMasks) {
    XGrabKey(xdisplay, static_cast<int>(keycode), modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(xdisplay, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    gdk_x11_display_error_trap_push(display);
    // Some of the four grabs may have succeeded before the failure, so all four are released, and
    // errors from the ones never held are ignored.
    for (unsigned lock : kLockMasks) XUngrabKey(xdisplay, static_cast<int>(keycode), modifiers | lock, root);
    XSync(xdisplay, False);
    gdk_x11_display_error_trap_pop_ignored(display);
    return make_error("the key combination is already taken by another program");
  }
  // The filter is installed once, with the first successful grab; later registrations only append
  // to the list.
  if (grabs().empty()) gdk_window_add_filter(gdk_get_default_root_window(), &on_root_event, nullptr);
  grabs().push_back(Grab{keycode, modifiers, std::move(handler)});
  return ok_status();
}

}  // namespace orvane::platform::gtk
