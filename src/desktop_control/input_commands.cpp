#include "desktop_control/input_commands.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "desktop_control/desktop_error.h"
#include "desktop_control/names.h"

namespace orvane::desktop_control {
namespace {
using platform::Direction;
using platform::InputBackend;
using platform::MouseButton;

// A drag travels in steps with short pauses: toolkits start a drag only after
// seeing motion with the button held, and a jump straight to the target reads
// as a click elsewhere.
constexpr int kDragSteps = 10;
constexpr auto kDragPause = std::chrono::milliseconds(8);

Reply done() { return json(nullptr); }

// One input session at a time in this process: the commands run on the
// blocking pool, and two sessions' events must never interleave. The session
// closes (undoing its keyboard-map changes) before the next one opens.
std::mutex& input_lock() {
  static std::mutex lock;
  return lock;
}

struct Session {
  std::unique_lock<std::mutex> hold;
  std::unique_ptr<InputBackend> backend;  // destroyed first, while still held
  InputBackend& operator*() const { return *backend; }
  InputBackend* operator->() const { return backend.get(); }
};

Result<Session> open_backend(platform::InputSystem& system) {
  std::unique_lock hold(input_lock());
  auto backend = system.open();
  if (!backend.ok()) return backend_error(backend.error().message);
  return Session{std::move(hold), std::move(backend).value()};
}

size_t count_chars(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0U) != 0x80U ? 1 : 0;
  return count;
}

Result<MouseButton> button_or_left(const std::optional<std::string>& name) {
  return name ? parse_mouse_button(*name) : Result<MouseButton>(MouseButton::Left);
}

}  // namespace

Status DesktopInput::check_point(int32_t x, int32_t y) const {
  const auto range = system_.coordinate_range();
  for (int32_t value : {x, y}) {
    if (value < range.min || value > range.max) {
      return invalid_input_error("point (" + std::to_string(x) + ", " + std::to_string(y) +
                                 ") is outside the coordinate range " + std::to_string(range.min) + " to " +
                                 std::to_string(range.max));
    }
  }
  return ok_status();
}

Reply DesktopInput::mouse_click(int32_t x, int32_t y, const std::optional<std::string>& button) {
  auto which = button_or_left(button);
  if (!which.ok()) return which.error();
  ORVANE_TRY(check_point(x, y));
  auto backend = open_backend(system_);
  if (!backend.ok()) return backend.error();
  auto& input = **backend;
  if (auto moved = input.move_to(x, y); !moved.ok()) return backend_error(moved.error().message);
  if (auto clicked = input.button(*which, Direction::Click); !clicked.ok()) {
    return backend_error(clicked.error().message);
  }
  return done();
}

Reply DesktopInput::double_click(int32_t x, int32_t y) {
  ORVANE_TRY(check_point(x, y));
  auto backend = open_backend(system_);
  if (!backend.ok()) return backend.error();
  auto& input = **backend;
  if (auto moved = input.move_to(x, y); !moved.ok()) return backend_error(moved.error().message);
  for (int i = 0; i < 2; ++i) {
    if (auto clicked = input.button(MouseButton::Left, Direction::Click); !clicked.ok()) {
      return backend_error(clicked.error().message);
    }
  }
  return done();
}

Reply DesktopInput::mouse_drag(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y,
                               const std::optional<std::string>& button) {
  auto which = button_or_left(button);
  if (!which.ok()) return which.error();
  ORVANE_TRY(check_point(from_x, from_y));
  ORVANE_TRY(check_point(to_x, to_y));
  auto backend = open_backend(system_);
  if (!backend.ok()) return backend.error();
  auto& input = **backend;
  if (auto moved = input.move_to(from_x, from_y); !moved.ok()) return backend_error(moved.error().message);
  if (auto pressed = input.button(*which, Direction::Press); !pressed.ok()) {
    return backend_error(pressed.error().message);
  }
  Status travel = ok_status();
  for (int step = 1; step <= kDragSteps && travel.ok(); ++step) {
    std::this_thread::sleep_for(kDragPause);
    const auto along = [step](int32_t from, int32_t to) {
      return static_cast<int32_t>(from + (static_cast<int64_t>(to) - from) * step / kDragSteps);
    };
    travel = input.move_to(along(from_x, to_x), along(from_y, to_y));
  }
  // The button goes up whether or not the travel arrived.
  auto released = input.button(*which, Direction::Release);
  if (!travel.ok()) return backend_error(travel.error().message);
  if (!released.ok()) return backend_error(released.error().message);
  return done();
}

Reply DesktopInput::scroll(int32_t amount, std::optional<bool> horizontal) {
  if (amount > kMaxScrollNotches || amount < -kMaxScrollNotches) {
    return invalid_input_error("scroll amount " + std::to_string(amount) + " is beyond the limit of " +
                               std::to_string(kMaxScrollNotches) + " notches in one call");
  }
  auto backend = open_backend(system_);
  if (!backend.ok()) return backend.error();
  const auto axis = horizontal.value_or(false) ? platform::ScrollAxis::Horizontal : platform::ScrollAxis::Vertical;
  if (auto scrolled = (*backend)->scroll(amount, axis); !scrolled.ok()) {
    return backend_error(scrolled.error().message);
  }
  return done();
}

Reply DesktopInput::keyboard_input(const std::string& text) {
  if (text.empty()) return done();
  if (count_chars(text) > kMaxTypedChars) {
    return invalid_input_error("text exceeds the " + std::to_string(kMaxTypedChars) +
                               " character limit for a single keystroke batch");
  }
  auto backend = open_backend(system_);
  if (!backend.ok()) return backend.error();
  if (auto typed = (*backend)->type_text(text); !typed.ok()) return backend_error(typed.error().message);
  return done();
}

Reply DesktopInput::key_press(const std::string& key) {
  auto parsed = parse_key_name(key);
  if (!parsed.ok()) return parsed.error();
  auto backend = open_backend(system_);
  if (!backend.ok()) return backend.error();
  if (auto clicked = (*backend)->key(*parsed, Direction::Click); !clicked.ok()) {
    return backend_error(clicked.error().message);
  }
  return done();
}

Reply DesktopInput::key_combination(const std::vector<std::string>& keys) {
  if (keys.empty()) return invalid_input_error("empty key combination");
  std::vector<platform::Key> parsed;
  for (const auto& name : keys) {
    auto key = parse_key_name(name);
    if (!key.ok()) return key.error();
    parsed.push_back(*key);
  }
  auto backend = open_backend(system_);
  if (!backend.ok()) return backend.error();
  auto& input = **backend;
  std::vector<platform::Key> held;
  Status outcome = ok_status();
  for (size_t i = 0; i + 1 < parsed.size() && outcome.ok(); ++i) {
    outcome = input.key(parsed[i], Direction::Press);
    if (outcome.ok()) held.push_back(parsed[i]);
  }
  if (outcome.ok()) outcome = input.key(parsed.back(), Direction::Click);
  // Held keys go up in reverse order whatever happened; their failures are not reported.
  for (auto it = held.rbegin(); it != held.rend(); ++it) (void)input.key(*it, Direction::Release);
  if (!outcome.ok()) return backend_error(outcome.error().message);
  return done();
}

Reply DesktopInput::screen_size() {
  auto backend = open_backend(system_);
  if (!backend.ok()) return backend.error();
  auto size = (*backend)->primary_display_size();
  if (!size.ok()) return backend_error(size.error().message);
  if (size->width <= 0 || size->height <= 0) return no_display_error();
  json reply = json::object();
  reply["width"] = size->width;
  reply["height"] = size->height;
  return reply;
}

Reply DesktopInput::mouse_position() {
  auto backend = open_backend(system_);
  if (!backend.ok()) return backend.error();
  auto point = (*backend)->pointer_position();
  if (!point.ok()) return backend_error(point.error().message);
  json reply = json::object();
  reply["x"] = point->x;
  reply["y"] = point->y;
  return reply;
}

Reply simulate_mouse_click(const platform::HostSeams& seams, int32_t x, int32_t y, std::optional<std::string> button) {
  return DesktopInput(*seams.input).mouse_click(x, y, button);
}
Reply simulate_double_click(const platform::HostSeams& seams, int32_t x, int32_t y) {
  return DesktopInput(*seams.input).double_click(x, y);
}
Reply simulate_mouse_drag(const platform::HostSeams& seams, int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y,
                          std::optional<std::string> button) {
  return DesktopInput(*seams.input).mouse_drag(from_x, from_y, to_x, to_y, button);
}
Reply simulate_scroll(const platform::HostSeams& seams, int32_t amount, std::optional<bool> horizontal) {
  return DesktopInput(*seams.input).scroll(amount, horizontal);
}
Reply simulate_keyboard_input(const platform::HostSeams& seams, std::string text) {
  return DesktopInput(*seams.input).keyboard_input(text);
}
Reply simulate_key_press(const platform::HostSeams& seams, std::string key) {
  return DesktopInput(*seams.input).key_press(key);
}
Reply simulate_key_combination(const platform::HostSeams& seams, std::vector<std::string> keys) {
  return DesktopInput(*seams.input).key_combination(keys);
}
Reply get_screen_size(const platform::HostSeams& seams) { return DesktopInput(*seams.input).screen_size(); }
Reply get_mouse_position(const platform::HostSeams& seams) { return DesktopInput(*seams.input).mouse_position(); }

Reply check_permissions() {
  json reply = json::object();
  reply["screen_recording"] = true;
  reply["accessibility"] = true;
  return reply;
}
Reply request_screen_recording_permission() { return json(true); }
Reply request_accessibility_permission() { return json(true); }

}  // namespace orvane::desktop_control
