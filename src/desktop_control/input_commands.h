/// The desktop input commands: simulated clicks, drags, scrolls and keys, the
/// primary display's size, the pointer position, and the permission commands
/// (always granted here). Each command checks every argument before it opens
/// the input backend, so a refusal sends nothing; then it opens the backend,
/// runs its steps in order and closes it. The first failing step is the
/// Backend sentence; a drag still releases its button and a combination its
/// held keys.
///
/// Threading: the commands run on the blocking pool (typing and drags take
/// their time); one input session is open at a time in the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::desktop_control {

/// The most characters one typed text may hold.
inline constexpr size_t kMaxTypedChars = 10000;
/// The most wheel notches one scroll may turn: the backend sends each notch as
/// its own event, so a huge amount would hold the input for long.
inline constexpr int32_t kMaxScrollNotches = 1000;

/// The commands over one input system (the host's, or a fake in tests).
class DesktopInput {
 public:
  explicit DesktopInput(platform::InputSystem& system) : system_(system) {}

  Reply mouse_click(int32_t x, int32_t y, const std::optional<std::string>& button);
  Reply double_click(int32_t x, int32_t y);
  Reply mouse_drag(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y,
                   const std::optional<std::string>& button);
  Reply scroll(int32_t amount, std::optional<bool> horizontal);
  Reply keyboard_input(const std::string& text);
  Reply key_press(const std::string& key);
  Reply key_combination(const std::vector<std::string>& keys);
  Reply screen_size();
  Reply mouse_position();

 private:
  Status check_point(int32_t x, int32_t y) const;
  platform::InputSystem& system_;
};

// Commands over the seams' input system.
Reply simulate_mouse_click(const platform::HostSeams& seams, int32_t x, int32_t y, std::optional<std::string> button);
Reply simulate_double_click(const platform::HostSeams& seams, int32_t x, int32_t y);
Reply simulate_mouse_drag(const platform::HostSeams& seams, int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y,
                          std::optional<std::string> button);
Reply simulate_scroll(const platform::HostSeams& seams, int32_t amount, std::optional<bool> horizontal);
Reply simulate_keyboard_input(const platform::HostSeams& seams, std::string text);
Reply simulate_key_press(const platform::HostSeams& seams, std::string key);
Reply simulate_key_combination(const platform::HostSeams& seams, std::vector<std::string> keys);
Reply get_screen_size(const platform::HostSeams& seams);
Reply get_mouse_position(const platform::HostSeams& seams);
/// {"screen_recording": true, "accessibility": true}: nothing to grant on X11.
Reply check_permissions();
Reply request_screen_recording_permission();
Reply request_accessibility_permission();

}  // namespace orvane::desktop_control
