// The input seam over XTest. Pointer and key events go to the X server in
// order; the only delicate part is text. A character that is on the keyboard
// map is typed with its key (Shift for the second level). Any other character
// is typed by giving it to a spare keycode: clients translate a keycode with
// the map they hold when they read the event, so a keycode must not change
// meaning until they have read every event that used it. Text is therefore cut
// into batches of at most as many distinct remapped characters as there are
// spare keycodes; each batch maps its keycodes at once, waits for clients to
// take the map, types, and waits again before the next batch remaps them.
#include "platform/x11/x_connection.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/input_backend.h"

namespace orvane::platform {
namespace {
using x11::XConnection;
using namespace std::chrono_literals;

// Time for clients to read a keyboard-map change, and to read typed events
// before their keycodes change meaning again; the last batch's keycodes are
// cleared only after a longer wait, since a busy client may read late.
constexpr auto kMapSettle = 200ms;
constexpr auto kRestoreSettle = 1000ms;

KeySym named_keysym(NamedKey key) {
  switch (key) {
    case NamedKey::Control: return XK_Control_L;
    case NamedKey::Alt: return XK_Alt_L;
    case NamedKey::Shift: return XK_Shift_L;
    case NamedKey::Meta: return XK_Super_L;
    case NamedKey::Enter: return XK_Return;
    case NamedKey::Tab: return XK_Tab;
    case NamedKey::Escape: return XK_Escape;
    case NamedKey::Backspace: return XK_BackSpace;
    case NamedKey::Delete: return XK_Delete;
    case NamedKey::Space: return XK_space;
    case NamedKey::Up: return XK_Up;
    case NamedKey::Down: return XK_Down;
    case NamedKey::Left: return XK_Left;
    case NamedKey::Right: return XK_Right;
    case NamedKey::Home: return XK_Home;
    case NamedKey::End: return XK_End;
    case NamedKey::PageUp: return XK_Prior;
    case NamedKey::PageDown: return XK_Next;
    default: return XK_F1 + (static_cast<int>(key) - static_cast<int>(NamedKey::F1));
  }
}

// The keysym of a character: Latin-1 keysyms equal the code point, every
// other character has the Unicode keysym form.
KeySym char_keysym(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if (c == 0x08) return XK_BackSpace;
  if (c == 0x1b) return XK_Escape;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000U | c);
}

bool decode_utf8(std::string_view text, std::vector<char32_t>& out) {
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + static_cast<size_t>(length) > text.size()) return false;
    char32_t c = length == 1 ? b : b & (0x7f >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    out.push_back(c);
    i += static_cast<size_t>(length);
  }
  return true;
}

struct Stroke {
  KeyCode code = 0;
  bool shift = false;
};

class XTestInput final : public InputBackend {
 public:
  explicit XTestInput(std::unique_ptr<XConnection> connection) : x_(std::move(connection)) { load_keymap(); }

  ~XTestInput() override {
    if (touched_.empty() || x_->lost()) return;
    // Let clients read the last events before their keycodes go back to nothing.
    XSync(x_->display(), False);
    std::this_thread::sleep_for(kRestoreSettle);
    std::vector<KeySym> none(static_cast<size_t>(per_code_), NoSymbol);
    for (KeyCode code : touched_) XChangeKeyboardMapping(x_->display(), code, per_code_, none.data(), 1);
    (void)x_->sync("restoring the keyboard map");
  }

  orvane::Status move_to(int32_t x, int32_t y) override {
    XTestFakeMotionEvent(x_->display(), -1, x, y, CurrentTime);
    return x_->sync("moving the pointer");
  }

  orvane::Status button(MouseButton which, Direction direction) override {
    const unsigned number = which == MouseButton::Left ? 1 : which == MouseButton::Middle ? 2 : 3;
    if (direction != Direction::Release) XTestFakeButtonEvent(x_->display(), number, True, CurrentTime);
    if (direction != Direction::Press) XTestFakeButtonEvent(x_->display(), number, False, CurrentTime);
    return x_->sync("pressing a mouse button");
  }

  orvane::Status key(const Key& key, Direction direction) override {
    const KeySym sym = std::holds_alternative<NamedKey>(key.which) ? named_keysym(std::get<NamedKey>(key.which))
                                                                    : char_keysym(std::get<char32_t>(key.which));
    auto code = code_of(sym);
    if (!code) {
      // Off the map: give it a spare keycode for the rest of this session.
      if (remapped_.size() >= spare_.size()) return make_error("no spare keycode is left for another key");
      std::vector<KeySym> wanted;
      for (const auto& [mapped, mapped_code] : remapped_) {
        (void)mapped_code;
        wanted.push_back(mapped);
      }
      wanted.push_back(sym);
      ORVANE_TRY(map_spares(wanted));
      code = code_of(sym);
    }
    // A character on the second level ("!" on the key of "1") is that key with Shift held.
    Display* display = x_->display();
    if (direction != Direction::Release) {
      if (code->shift) XTestFakeKeyEvent(display, shift_code_, True, CurrentTime);
      XTestFakeKeyEvent(display, code->code, True, CurrentTime);
    }
    if (direction != Direction::Press) {
      XTestFakeKeyEvent(display, code->code, False, CurrentTime);
      if (code->shift) XTestFakeKeyEvent(display, shift_code_, False, CurrentTime);
    }
    return x_->sync("pressing a key");
  }

  orvane::Status scroll(int32_t notches, ScrollAxis axis) override {
    // X reports wheel notches as clicks of buttons 4/5 (up/down) and 6/7 (left/right).
    const bool forward = notches > 0;
    const unsigned number = axis == ScrollAxis::Vertical ? (forward ? 5 : 4) : (forward ? 7 : 6);
    const int64_t count = notches < 0 ? -static_cast<int64_t>(notches) : notches;
    for (int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(x_->display(), number, True, CurrentTime);
      XTestFakeButtonEvent(x_->display(), number, False, CurrentTime);
      if (x_->lost()) break;
    }
    return x_->sync("scrolling");
  }

  orvane::Status type_text(std::string_view text) override {
    std::vector<char32_t> chars;
    if (!decode_utf8(text, chars)) return make_error("the text is not valid UTF-8");
    if (std::find(chars.begin(), chars.end(), U'\0') != chars.end()) {
      return make_error("a NUL character cannot be typed");
    }
    // A carriage return and line feed together are one line break, not two.
    size_t kept = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
      if (chars[i] == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;
      chars[kept++] = chars[i];
    }
    chars.resize(kept);
    size_t at = 0;
    while (at < chars.size()) {
      // The longest run from `at` whose characters off the map fit the spare keycodes.
      std::vector<KeySym> batch;
      size_t end = at;
      for (; end < chars.size(); ++end) {
        const KeySym sym = char_keysym(chars[end]);
        if (base_.count(sym) != 0 || std::find(batch.begin(), batch.end(), sym) != batch.end()) continue;
        if (batch.size() == spare_.size()) break;
        batch.push_back(sym);
      }
      if (!batch.empty() && spare_.empty()) return make_error("the keyboard map has no spare keycode for this text");
      const bool mapped = std::all_of(batch.begin(), batch.end(), [&](KeySym s) { return remapped_.count(s) != 0; });
      if (!mapped) {
        // The previous batch's keycodes change meaning now: let clients read its events first.
        if (!remapped_.empty()) std::this_thread::sleep_for(kMapSettle);
        ORVANE_TRY(map_spares(batch));
      }
      for (size_t i = at; i < end; ++i) stroke(*code_of(char_keysym(chars[i])));
      ORVANE_TRY(x_->sync("typing text"));
      at = end;
    }
    return ok_status();
  }

  Result<ScreenSize> primary_display_size() override {
    auto monitors = x11::query_monitors(*x_);
    if (!monitors.ok()) return monitors.error();
    auto primary = x11::primary_of(*monitors);
    if (!primary) return ScreenSize{};
    return ScreenSize{static_cast<int32_t>(primary->width), static_cast<int32_t>(primary->height)};
  }

  Result<ScreenPoint> pointer_position() override {
    Window root_return = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned mask = 0;
    const bool found =
        XQueryPointer(x_->display(), x_->root(), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask) != 0;
    ORVANE_TRY(x_->sync("reading the pointer position"));
    if (!found) return make_error("the pointer is on another screen");
    return ScreenPoint{root_x, root_y};
  }

 private:
  void load_keymap() {
    Display* display = x_->display();
    XDisplayKeycodes(display, &min_code_, &max_code_);
    const int count = max_code_ - min_code_ + 1;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code_), count, &per_code_);
    if (syms == nullptr) return;
    for (int i = 0; i < count; ++i) {
      const KeySym* row = syms + static_cast<ptrdiff_t>(i) * per_code_;
      const auto code = static_cast<KeyCode>(min_code_ + i);
      bool empty = true;
      for (int level = 0; level < per_code_; ++level) empty = empty && row[level] == NoSymbol;
      if (empty) {
        spare_.push_back(code);
        continue;
      }
      // Group 1 only: level 1 plain, level 2 with Shift (a lone letter stands for both cases).
      const KeySym plain = row[0];
      const KeySym shifted = per_code_ > 1 ? row[1] : NoSymbol;
      if (plain != NoSymbol) base_.try_emplace(plain, Stroke{code, false});
      if (shifted != NoSymbol && shifted != plain) base_.try_emplace(shifted, Stroke{code, true});
      if (shifted == NoSymbol && plain != NoSymbol) {
        KeySym lower = 0;
        KeySym upper = 0;
        XConvertCase(plain, &lower, &upper);
        if (upper != plain) base_.try_emplace(upper, Stroke{code, true});
      }
    }
    XFree(syms);
    shift_code_ = XKeysymToKeycode(display, XK_Shift_L);
  }

  std::optional<Stroke> code_of(KeySym sym) const {
    auto found = base_.find(sym);
    if (found != base_.end() && !(found->second.shift && shift_code_ == 0)) return found->second;
    auto remapped = remapped_.find(sym);
    if (remapped != remapped_.end()) return Stroke{remapped->second, false};
    return std::nullopt;
  }

  // Gives `syms` (at most one per spare keycode) the spare keycodes, in one go.
  orvane::Status map_spares(const std::vector<KeySym>& syms) {
    remapped_.clear();
    std::vector<KeySym> row(static_cast<size_t>(per_code_), NoSymbol);
    for (size_t i = 0; i < syms.size(); ++i) {
      const KeyCode code = spare_[i];
      // Both levels carry the character, so a held Shift or Caps Lock cannot change it.
      std::fill(row.begin(), row.end(), NoSymbol);
      row[0] = syms[i];
      if (per_code_ > 1) row[1] = syms[i];
      XChangeKeyboardMapping(x_->display(), code, per_code_, row.data(), 1);
      remapped_.emplace(syms[i], code);
      touched_.insert(code);
    }
    ORVANE_TRY(x_->sync("changing the keyboard map"));
    std::this_thread::sleep_for(kMapSettle);  // clients fetch the new map before the first key
    return ok_status();
  }

  void stroke(const Stroke& s) {
    Display* display = x_->display();
    if (s.shift) XTestFakeKeyEvent(display, shift_code_, True, CurrentTime);
    XTestFakeKeyEvent(display, s.code, True, CurrentTime);
    XTestFakeKeyEvent(display, s.code, False, CurrentTime);
    if (s.shift) XTestFakeKeyEvent(display, shift_code_, False, CurrentTime);
  }

  std::unique_ptr<XConnection> x_;
  int min_code_ = 8;
  int max_code_ = 255;
  int per_code_ = 1;
  KeyCode shift_code_ = 0;
  std::map<KeySym, Stroke> base_;        // the keyboard map as found
  std::vector<KeyCode> spare_;           // keycodes with no symbol at all
  std::map<KeySym, KeyCode> remapped_;   // what the spare keycodes carry now
  std::set<KeyCode> touched_;            // spare keycodes to clear on close
};

class XTestSystem final : public InputSystem {
 public:
  Result<std::unique_ptr<InputBackend>> open() override {
    auto connection = XConnection::open();
    if (!connection.ok()) return connection.error();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XTestQueryExtension((*connection)->display(), &event_base, &error_base, &major, &minor) == 0) {
      return make_error("the X server has no XTEST extension");
    }
    return std::unique_ptr<InputBackend>(new XTestInput(std::move(connection).value()));
  }

  // X carries pointer coordinates as signed 16-bit values.
  CoordinateRange coordinate_range() const override { return {INT16_MIN, INT16_MAX}; }
};

}  // namespace

InputSystem& system_input() {
  static XTestSystem system;
  return system;
}

}  // namespace orvane::platform
