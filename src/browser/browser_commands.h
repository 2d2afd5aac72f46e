/// The host module `browser`: finds a Chromium-based browser, starts it with
/// remote debugging on a fixed loopback port, waits for its DevTools endpoint
/// and reports on it and on its profile folder. The page then drives the
/// browser itself over the DevTools protocol.
///
/// The agent's own browser (its isolated profile, its window off screen) is
/// held by the process that started it and ended when the app closes: nothing
/// else can show or close it, and its debugging port would stay open. A user's
/// Chrome profile opened from the app is the user's own browser and runs on.
/// Apart from that, every call searches, probes and reads afresh.
///
/// Threading: every command runs on the blocking pool (a launch waits up to
/// 15 s for the DevTools endpoint); launches and the cache pruning take one
/// lock, so two starts never race for a port or a profile.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_window.h"
#include "browser/devtools_probe.h"
#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::browser {

inline constexpr uint16_t kAgentPort = 9222;
inline constexpr uint16_t kProfilePort = 9223;
/// The first browser version that refuses remote debugging on the user's own data folder.
inline constexpr int kFirstVersionRefusingUserData = 136;

/// The agent's browsers this process started, until the app closes.
class StartedBrowsers {
 public:
  /// Holds `child` (never detached) and the keeper of its windows, if any;
  /// browsers already ended are let go.
  void hold(std::unique_ptr<platform::ChildProcess> child, std::unique_ptr<WindowKeeper> keeper = nullptr);
  /// Asks each browser held to close (SIGTERM to its process group), waits up
  /// to `grace` in all, then ends the ones still running (SIGKILL) and reaps them.
  void end_all(std::chrono::milliseconds grace);
  size_t size() const;

 private:
  struct Held {
    std::unique_ptr<WindowKeeper> keeper;  // stopped before the browser is ended
    std::unique_ptr<platform::ChildProcess> child;
  };
  mutable std::mutex mutex_;
  std::vector<Held> children_;
};

/// The process's own list, the one `browser_system` hands out.
StartedBrowsers& started_agent_browsers();

/// How long a closing browser may take to save its profile before it is killed.
inline constexpr std::chrono::milliseconds kBrowserCloseGrace{3000};

/// The seams the commands use (launcher, files, loopback HTTP, the listener's
/// owner) with where the browser is looked for and listens; tests point the
/// ports at free ones and shorten the wait.
struct BrowserSystem {
  platform::HostSeams seams;
  std::vector<std::filesystem::path> fixed_paths;  // searched before PATH
  uint16_t agent_port = kAgentPort;
  uint16_t profile_port = kProfilePort;
  DevtoolsWait wait;
  StartedBrowsers* started = nullptr;  // where the agent's browsers are held
};

/// `seams` with the usual install locations and ports.
BrowserSystem browser_system(const platform::HostSeams& seams);

/// The browser's arguments, in order: debugging port, user-data folder, the
/// off-screen window, first-run and background switches, the profile folder when
/// given, the page's origin as the one allowed DevTools origin, then "--" and the
/// start address.
std::vector<std::string> browser_launch_args(const std::filesystem::path& user_data_dir, uint16_t port,
                                             const std::optional<std::string>& profile_directory,
                                             const std::string& start_url);

/// Whether `url` may be the start address: http(s) or exactly "about:blank",
/// so it can never be read as a browser switch.
bool is_allowed_start_url(const std::string& url);

/// {found, path}: the executable found, or {false, ""}.
Reply browser_detect(const BrowserSystem& system);
/// {port 9222, pid}: starts the agent's browser on its isolated profile at `url`
/// (default "about:blank") and holds it in `system.started`, its windows kept
/// out of sight on `seams.displays`, or reuses the DevTools endpoint already
/// on the port (pid 0).
Reply browser_launch(const BrowserSystem& system, const std::optional<std::string>& url);
/// {port 9223, pid}: starts the user's Chrome on one of its own profiles.
Reply browser_launch_profile(const BrowserSystem& system, const std::string& profile_directory);
/// The user's Chrome profiles: [{id, name, locked}], "Default" first.
Reply list_chrome_profiles(const BrowserSystem& system);
/// {running, port 9222, version}; never an error.
Reply browser_status(const BrowserSystem& system);
/// Before the page drives the browser on `port` (9222 or 9223): true when it is
/// the browser this app started there, false when nothing listens, else the
/// sentence that refuses the listener.
Reply browser_check_endpoint(const BrowserSystem& system, int32_t port);
/// The isolated profile folder's size in bytes.
Reply browser_profile_size(const BrowserSystem& system);
/// Deletes the cache folders of the isolated profile; the bytes freed.
Reply browser_prune_cache(const BrowserSystem& system);

}  // namespace orvane::browser
