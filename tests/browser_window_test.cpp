// The agent's browser windows kept out of sight: which windows a sweep hands
// over (only the browser's, only those still on screen), failures that leave
// the rest alone, and the keeper thread that sweeps until it is stopped.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "browser/browser_window.h"
#include "core/log.h"
#include "platform/fake/fake_display.h"

namespace orvane {
namespace {
using namespace std::chrono_literals;
using platform::fake::FakeDisplay;

constexpr int64_t kBrowser = 55;

TEST(BrowserWindows, SweepHandsOverTheBrowsersWindowsOnScreen) {
  FakeDisplay display;
  display.windows = {{kBrowser, {0, 0, 1280, 800}, 11},          {kBrowser, {-32000, -32000, 1280, 800}, 12},
                     {7, {100, 100, 300, 200}, 13},               {0, {0, 0, 1600, 1000}, 14},
                     {kBrowser + 1, {10, 10, 300, 200}, 15},      {kBrowser, {-9000, 40, 500, 400}, 16}};
  EXPECT_EQ(browser::sweep_browser_windows(display, {kBrowser}), 2U);
  EXPECT_EQ(display.hidden, (std::vector<uint64_t>{11, 16}));
  // A child process of the browser counts when named.
  display.hidden.clear();
  EXPECT_EQ(browser::sweep_browser_windows(display, {kBrowser, kBrowser + 1}), 3U);
  EXPECT_EQ(display.hidden, (std::vector<uint64_t>{11, 15, 16}));
  EXPECT_EQ(browser::sweep_browser_windows(display, {}), 0U);
}

TEST(BrowserWindows, FailuresHandleNothingAndSayWhy) {
  FakeDisplay display;
  display.windows = {{kBrowser, {0, 0, 1280, 800}, 11}, {kBrowser, {0, 0, 640, 480}, 12}};
  display.hide_error = "BadWindow";
  log::set_filter("orvane_desktop=warn");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(browser::sweep_browser_windows(display, {kBrowser}), 0U);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::set_filter("");
  EXPECT_EQ(display.hidden, (std::vector<uint64_t>{11, 12}));  // one failure does not stop the next
  EXPECT_NE(logged.find("cannot keep the browser's window out of sight: BadWindow"), std::string::npos) << logged;

  display.hide_error.reset();
  display.windows_error = "the server went away";
  EXPECT_EQ(browser::sweep_browser_windows(display, {kBrowser}), 0U);
  display.open_error = "cannot open display";
  EXPECT_EQ(browser::sweep_browser_windows(display, {kBrowser}), 0U);
}

// The fake under a lock, since the keeper sweeps on its own thread, and a
// signal when a window has been handed over.
class SharedDisplay final : public platform::DisplaySource {
 public:
  Result<std::unique_ptr<platform::DisplayConnection>> open() override {
    std::lock_guard lock(mutex);
    ++opened;
    auto inner = display.open();
    if (!inner.ok()) return inner.error();
    return std::unique_ptr<platform::DisplayConnection>(new Connection(*this, std::move(inner).value()));
  }
  std::mutex mutex;
  std::condition_variable changed;
  FakeDisplay display;
  int opened = 0;

 private:
  class Connection final : public platform::DisplayConnection {
   public:
    Connection(SharedDisplay& owner, std::unique_ptr<platform::DisplayConnection> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    Result<std::vector<platform::Monitor>> monitors() override { return inner_->monitors(); }
    Result<image::RgbaImage> capture(int32_t x, int32_t y, uint32_t w, uint32_t h) override {
      return inner_->capture(x, y, w, h);
    }
    Result<std::vector<platform::TopLevelWindow>> top_level_windows() override {
      std::lock_guard lock(owner_.mutex);
      return inner_->top_level_windows();
    }
    Status keep_out_of_sight(uint64_t id) override {
      std::lock_guard lock(owner_.mutex);
      auto done = inner_->keep_out_of_sight(id);
      for (auto& window : owner_.display.windows) {
        if (window.id == id) window.rect.x = window.rect.y = -32000;
      }
      owner_.changed.notify_all();
      return done;
    }

   private:
    SharedDisplay& owner_;
    std::unique_ptr<platform::DisplayConnection> inner_;
  };
};

TEST(BrowserWindows, KeeperSweepsWindowsThatComeLaterUntilStopped) {
  SharedDisplay shared;
  {
    std::unique_lock lock(shared.mutex);
    shared.display.windows = {{7, {0, 0, 300, 200}, 1}};
  }
  {
    browser::WindowKeeper keeper(shared, [] { return std::set<int64_t>{kBrowser}; }, {1ms, 1ms, 1000ms});
    std::unique_lock lock(shared.mutex);
    // The browser's first window shows up after the keeper started, then a second one.
    shared.display.windows.push_back({kBrowser, {0, 0, 1280, 800}, 2});
    ASSERT_TRUE(shared.changed.wait_for(lock, 60s, [&] { return shared.display.hidden.size() == 1; }));
    shared.display.windows.push_back({kBrowser, {50, 50, 640, 480}, 3});
    ASSERT_TRUE(shared.changed.wait_for(lock, 60s, [&] { return shared.display.hidden.size() == 2; }));
    EXPECT_EQ(shared.display.hidden, (std::vector<uint64_t>{2, 3}));
    lock.unlock();
  }  // the keeper stops: its thread is joined here
}

}  // namespace
}  // namespace orvane
