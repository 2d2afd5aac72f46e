// The recording input system for tests.
#include "platform/fake/fake_input.h"

namespace orvane::platform::fake {
namespace {

const char* button_label(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return "left";
    case MouseButton::Right: return "right";
    // Any button other than Left and Right is logged as "middle".
    default: return "middle";
  }
}

const char* direction_label(Direction direction) {
  switch (direction) {
    case Direction::Press: return "press";
    case Direction::Release: return "release";
    // Any direction other than Press and Release is logged as "click".
    default: return "click";
  }
}

// Encodes one code point as UTF-8 by its range: é (0xE9) gives 0xC0|3 = C3 then 0x80|0x29 = A9.
// Values from 0x10000 up take four bytes.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

class FakeSession final : public InputBackend {
 public:
  explicit FakeSession(FakeInput& owner) : owner_(owner) {}
  // Each session ends its part of the log with "close" when it is dropped.
  ~FakeSession() override { owner_.log.push_back("close"); }

  Status move_to(int32_t x, int32_t y) override {
    auto status = record("move " + std::to_string(x) + " " + std::to_string(y));
    // The stored pointer moves only when the move succeeds, so a later `pointer_position` answers
    // the last successful move.
    if (status.ok()) owner_.pointer = {x, y};
    return status;
  }
  Status button(MouseButton button, Direction direction) override {
    return record(std::string("button ") + button_label(button) + " " + direction_label(direction));
  }
  Status key(const Key& key, Direction direction) override {
    return record("key " + key_label(key) + " " + direction_label(direction));
  }
  Status scroll(int32_t notches, ScrollAxis axis) override {
    return record(std::string("scroll ") + (axis == ScrollAxis::Vertical ? "vertical " : "horizontal ") +
                  std::to_string(notches));
  }
  Status type_text(std::string_view text) override { return record("type " + std::string(text)); }
  Result<ScreenSize> primary_display_size() override {
    // Queries go through `record` too, so they appear in the log and can be failed by the prefixes
    // "size" and "pointer".
    auto status = record("size");
    if (!status.ok()) return status.error();
    return owner_.size;
  }
  Result<ScreenPoint> pointer_position() override {
    auto status = record("pointer");
    if (!status.ok()) return status.error();
    return owner_.pointer;
  }

 private:
  Status record(const std::string& line) {
    // `fail_when` decides before logging; the line is logged in both cases, marked on failure, and
    // the same status is returned.
    auto status = owner_.fail_when(line);
    owner_.log.push_back(status.ok() ? line : line + " !failed");
    return status;
  }
  FakeInput& owner_;
};

}  // namespace

std::string key_label(const Key& key) {
  if (std::holds_alternative<char32_t>(key.which)) return utf8(std::get<char32_t>(key.which));
  // Names are indexed by the enum's numeric value, so this table must follow the order of NamedKey
  // up to F1.
  static const char* const kNames[] = {"ctrl",  "alt",  "shift", "meta", "enter", "tab",      "esc",
                                       "backspace", "delete", "space", "up", "down", "left", "right",
                                       "home", "end", "pageup", "pagedown"};
  const auto index = static_cast<int>(std::get<NamedKey>(key.which));
  if (index < static_cast<int>(NamedKey::F1)) return kNames[index];
  // Keys from F1 on are numbered from it: F1 gives "f1", and F5, four past F1, gives "f5".
  return "f" + std::to_string(index - static_cast<int>(NamedKey::F1) + 1);
}

Result<std::unique_ptr<InputBackend>> FakeInput::open() {
  // Opening passes through the same check and log as session operations, so `fail_on("open")`
  // makes `open` fail with no session.
  auto status = fail_when("open");
  log.push_back(status.ok() ? "open" : "open !failed");
  if (!status.ok()) return status.error();
  return std::unique_ptr<InputBackend>(new FakeSession(*this));
}

void FakeInput::fail_on(const std::string& prefix, const std::string& text) {
  auto previous = fail_when;
  // The new rule is tried first and falls back to the earlier one, so rules accumulate and the
  // latest matching prefix sets the text. After `fail_on("move")` and `fail_on("move 1", "x")`,
  // "move 10 20" fails with "x" and "move 5 5" fails with "injected failure".
  fail_when = [previous, prefix, text](const std::string& line) -> Status {
    if (line.starts_with(prefix)) return make_error(text);
    return previous(line);
  };
}

}  // namespace orvane::platform::fake
