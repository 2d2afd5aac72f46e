/// A recording input system for tests: every session operation is appended to
/// one log as a line ("open", "move 10 20", "button left press", "key ctrl
/// click", "type Hé", "close"), and any operation can be made to fail.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/input_backend.h"

namespace orvane::platform::fake {

class FakeInput final : public InputSystem {
 public:
  /// Lines of every session so far, in order.
  std::vector<std::string> log;
  /// Called with each operation's line before it is logged; an error fails it
  /// (the line is still logged, marked " !failed").
  std::function<Status(const std::string& line)> fail_when = [](const std::string&) { return ok_status(); };
  ScreenSize size{1600, 1000};
  ScreenPoint pointer{0, 0};
  CoordinateRange range{};

  Result<std::unique_ptr<InputBackend>> open() override;
  CoordinateRange coordinate_range() const override { return range; }

  /// Fails every operation whose line begins with `prefix` with `text`.
  void fail_on(const std::string& prefix, const std::string& text = "injected failure");
};

/// "left", "ctrl", "f5", "a", "é" ...: the names the log uses.
std::string key_label(const Key& key);

}  // namespace orvane::platform::fake
