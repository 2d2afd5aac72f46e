/// The input seam: simulated mouse and keyboard and the two questions the input
/// commands ask (primary display size, pointer position). A command opens one
/// `InputBackend` session, runs its steps and drops it; nothing survives between
/// commands. `x11/` holds the XTest backend; `fake/` a recorder for tests.
///
/// Threading: a session belongs to the thread that opened it. Errors carry the
/// backend's own text; callers word the sentence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace orvane::platform {

enum class MouseButton { Left, Right, Middle };
enum class Direction { Press, Release, Click };
enum class ScrollAxis { Vertical, Horizontal };

enum class NamedKey {
  Control, Alt, Shift, Meta, Enter, Tab, Escape, Backspace, Delete, Space,
  Up, Down, Left, Right, Home, End, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

/// A named key, or the key that types one character.
struct Key {
  std::variant<NamedKey, char32_t> which;
  bool operator==(const Key&) const = default;
};

struct ScreenSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
};

/// The smallest and largest pointer coordinate the backend can carry.
struct CoordinateRange {
  int32_t min = INT32_MIN;
  int32_t max = INT32_MAX;
};

/// One open input session; closing it (destruction) undoes any temporary
/// keyboard-map changes it made.
class InputBackend {
 public:
  virtual ~InputBackend() = default;

  virtual Status move_to(int32_t x, int32_t y) = 0;
  virtual Status button(MouseButton button, Direction direction) = 0;
  virtual Status key(const Key& key, Direction direction) = 0;
  /// One wheel movement of `notches`; positive scrolls down (vertical) or right (horizontal).
  virtual Status scroll(int32_t notches, ScrollAxis axis) = 0;
  /// Types UTF-8 `text`: each character as itself, a line feed (or a carriage
  /// return, or the two together) as one Enter, a tab as Tab.
  /// Either all of it is sent or the error says why; a NUL character is refused.
  virtual Status type_text(std::string_view text) = 0;
  /// The primary display's size; 0 x 0 when no display counts as primary.
  virtual Result<ScreenSize> primary_display_size() = 0;
  virtual Result<ScreenPoint> pointer_position() = 0;
};

class InputSystem {
 public:
  virtual ~InputSystem() = default;
  virtual Result<std::unique_ptr<InputBackend>> open() = 0;
  /// Coordinates outside this range are refused before anything is sent.
  virtual CoordinateRange coordinate_range() const = 0;
};

/// The host's input system (XTest on the X display named by $DISPLAY).
InputSystem& system_input();

}  // namespace orvane::platform
