// Parsing the page's mouse-button and key names.
#include "desktop_control/names.h"

#include <array>
#include <string>
#include <utility>

#include "core/unicode.h"
#include "core/utf8_text.h"
#include "desktop_control/desktop_error.h"

namespace orvane::desktop_control {
namespace {
using platform::Key;
using platform::MouseButton;
using platform::NamedKey;

std::string normalised(std::string_view name) { return to_lower_unicode(trim_unicode(name)); }

// The one scalar value of `text`, if it holds exactly one.
std::optional<char32_t> single_char(std::string_view text) {
  if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  if (text.size() != length) return std::nullopt;
  char32_t c = length == 1 ? lead : lead & (0x7fU >> length);
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3fU);
  return c;
}

}  // namespace

Result<MouseButton> parse_mouse_button(std::string_view name) {
  const std::string key = normalised(name);
  if (key == "left" || key == "primary") return MouseButton::Left;
  if (key == "right" || key == "secondary" || key == "context") return MouseButton::Right;
  if (key == "middle" || key == "wheel") return MouseButton::Middle;
  return invalid_input_error("unknown mouse button '" + key + "' (expected left, right or middle)");
}

Result<Key> parse_key_name(std::string_view name) {
  static constexpr std::pair<std::string_view, NamedKey> kNames[] = {
      {"ctrl", NamedKey::Control},     {"control", NamedKey::Control}, {"alt", NamedKey::Alt},
      {"option", NamedKey::Alt},       {"shift", NamedKey::Shift},     {"meta", NamedKey::Meta},
      {"cmd", NamedKey::Meta},         {"command", NamedKey::Meta},    {"super", NamedKey::Meta},
      {"win", NamedKey::Meta},         {"enter", NamedKey::Enter},     {"return", NamedKey::Enter},
      {"tab", NamedKey::Tab},          {"esc", NamedKey::Escape},      {"escape", NamedKey::Escape},
      {"backspace", NamedKey::Backspace}, {"delete", NamedKey::Delete}, {"del", NamedKey::Delete},
      {"space", NamedKey::Space},      {"up", NamedKey::Up},           {"down", NamedKey::Down},
      {"left", NamedKey::Left},        {"right", NamedKey::Right},     {"home", NamedKey::Home},
      {"end", NamedKey::End},          {"pageup", NamedKey::PageUp},   {"pagedown", NamedKey::PageDown},
  };
  const std::string key = normalised(name);
  for (const auto& [text, named] : kNames) {
    if (key == text) return Key{named};
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    const std::string digits = key.substr(1);
    if (digits.find_first_not_of("0123456789") == std::string::npos && digits[0] != '0') {
      const int number = std::stoi(digits);
      if (number >= 1 && number <= 12) {
        return Key{static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + number - 1)};
      }
    }
  }
  if (auto c = single_char(key)) return Key{*c};
  return invalid_input_error("unknown key name '" + std::string(name) + "'");
}

}  // namespace orvane::desktop_control
