// The scripted display source for tests.
#include "platform/fake/fake_display.h"

#include <cstring>

namespace orvane::platform::fake {
namespace {

// Each call reads or appends to the owning FakeDisplay's public fields, so a test can change
// monitors, windows or errors between calls and the next call sees the change. The owner is held
// by reference and must outlive the connection.
class FakeConnection final : public DisplayConnection {
 public:
  explicit FakeConnection(FakeDisplay& owner) : owner_(owner) {}
  Result<std::vector<Monitor>> monitors() override {
    if (owner_.list_error) return make_error(*owner_.list_error);
    return owner_.monitors;
  }
  Result<image::RgbaImage> capture(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    // The rectangle is recorded before the error check, so a capture that fails still appears in
    // `captured`.
    owner_.captured.push_back(std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
                              std::to_string(height));
    if (owner_.capture_error) return make_error(*owner_.capture_error);
    // Four bytes per pixel, row by row: a 2×3 capture holds 24 bytes, and pixel (col 1, row 2)
    // starts at byte (2·2+1)·4 = 20.
    image::RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t row = 0; row < height; ++row) {
      for (uint32_t col = 0; col < width; ++col) {
        const uint32_t rgba = owner_.paint(x + static_cast<int32_t>(col), y + static_cast<int32_t>(row));
        // The painted value is split high byte first, so 0x11223344 is stored as the bytes 11 22
        // 33 44.
        const uint8_t bytes[4] = {static_cast<uint8_t>(rgba >> 24), static_cast<uint8_t>(rgba >> 16),
                                  static_cast<uint8_t>(rgba >> 8), static_cast<uint8_t>(rgba)};
        std::memcpy(&out.pixels[(size_t{row} * width + col) * 4], bytes, 4);
      }
    }
    return out;
  }
  Result<std::vector<TopLevelWindow>> top_level_windows() override {
    if (owner_.windows_error) return make_error(*owner_.windows_error);
    std::vector<TopLevelWindow> out;
    for (size_t i = 0; i < owner_.windows.size(); ++i) {
      const auto& window = owner_.windows[i];
      // A window with id 0 answers its place in the list counted from 1, so the third window of
      // the stack reports 3.
      out.push_back(TopLevelWindow{window.rect, window.pid, window.id != 0 ? window.id : i + 1});
    }
    return out;
  }
  Status activate_window(uint64_t id) override {
    owner_.activated.push_back(id);
    // When set, `on_activate` replaces the raise entirely; the id is in `activated` either way.
    if (owner_.on_activate) return owner_.on_activate(id);
    owner_.raise(id);
    return ok_status();
  }
  Status keep_out_of_sight(uint64_t id) override {
    // Recorded before `hide_error` is checked, so a failed hide is still listed.
    owner_.hidden.push_back(id);
    if (owner_.hide_error) return make_error(*owner_.hide_error);
    return ok_status();
  }

 private:
  FakeDisplay& owner_;
};

}  // namespace

// Matches by the same effective id that `top_level_windows` reports; an id that matches no window
// changes nothing.
void FakeDisplay::raise(uint64_t id) {
  for (size_t i = 0; i < windows.size(); ++i) {
    if ((windows[i].id != 0 ? windows[i].id : i + 1) != id) continue;
    Window moved = windows[i];
    // The moved window keeps the id it was asked by, which its new last place would otherwise
    // change.
    moved.id = id;
    windows.erase(windows.begin() + static_cast<ptrdiff_t>(i));
    // The others keep their ids when their places change.
    for (size_t j = 0; j < windows.size(); ++j) {
      // Windows below the removed one keep their place j, so id j+1; those above drop one place,
      // so their old id is j+2. With three unnumbered windows and id 1 raised, the others become 2
      // and 3, and the raised one goes last with id 1.
      if (windows[j].id == 0) windows[j].id = j < i ? j + 1 : j + 2;
    }
    windows.push_back(moved);
    return;
  }
}

Result<std::unique_ptr<DisplayConnection>> FakeDisplay::open() {
  if (open_error) return make_error(*open_error);
  return std::unique_ptr<DisplayConnection>(new FakeConnection(*this));
}

}  // namespace orvane::platform::fake
