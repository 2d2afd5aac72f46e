// The browser commands: find a Chromium-based browser, start it on the
// DevTools port, wait for its endpoint and refuse any listener it did not start.
#include "browser/browser_commands.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "browser/browser_locate.h"
#include "browser/chrome_profiles.h"
#include "config/config.h"
#include "core/caught.h"
#include "core/unicode.h"
#include "core/utf8_text.h"
#include "platform/clock.h"
#include "platform/directory_size.h"
#include "platform/loopback_tcp.h"

namespace orvane::browser {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoUserDataDir = "could not locate the Chrome user-data directory";
constexpr const char* kCacheFolders[] = {"Cache", "Code Cache", "GPUCache", "ShaderCache"};

json launch_reply(uint16_t port, uint32_t pid) {
  json out = json::object();
  out["port"] = port;
  out["pid"] = pid;
  return out;
}

std::string foreign_listener(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port) +
         " is in use by a program that is not a browser's DevTools endpoint. Close that program and retry.";
}

Result<fs::path> find_executable(const BrowserSystem& system) {
  const char* path_env = std::getenv("PATH");
  return find_browser_executable_in(system.fixed_paths, path_env == nullptr ? "" : path_env);
}

std::string not_started_here(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port) +
         " is answered by a browser or program that this app did not start, so the agent will not drive it. Close "
         "that program and retry.";
}

// Nothing when the port is free; else whether the listener there is the
// browser this app started on that port, as the sentence that refuses it.
std::optional<Status> check_listener(uint16_t port) {
  if (!devtools_port_open(port)) return std::nullopt;
  auto version = devtools_version_at(port);
  if (!version) return Status(make_error(foreign_listener(port)));
  if (!is_recorded_browser(*version, port)) return Status(make_error(not_started_here(port)));
  return ok_status();
}

// A listener already on the port is reused only when it is the browser this
// app started there; nothing: the port is free. Any other listener is an
// error: the agent would type into it, and a starting browser could not take the port.
std::optional<Reply> reuse_running(uint16_t port) {
  auto checked = check_listener(port);
  if (!checked) return std::nullopt;
  if (!checked->ok()) return Reply(checked->error());
  return Reply(launch_reply(port, 0));
}

// Waits for the endpoint of the browser just started (pid), makes sure the
// port is held by that process and not by a program that took it first, and
// records the browser target it answers with. Nothing when the endpoint stayed silent.
std::optional<Status> wait_for_own_browser(const BrowserSystem& system, uint16_t port, uint32_t pid) {
  if (!wait_for_devtools(port, system.wait)) return std::nullopt;
  auto version = devtools_version_at(port, system.wait.io);
  if (!version) return Status(make_error(foreign_listener(port)));
  if (!version->websocket_path || !system.seams.holds_listener(pid, port)) {
    return Status(make_error(not_started_here(port)));
  }
  if (auto noted = write_endpoint_record(*system.seams.files, {port, *version->websocket_path}); !noted.ok()) {
    return Status(make_error("The browser started, but its DevTools endpoint could not be noted: " +
                             noted.error().message + "."));
  }
  return ok_status();
}

// Started and left running after the command: held in `holder` until the app
// closes, its windows kept out of sight from the start, or (without one)
// detached to outlive the app.
Result<uint32_t> start_browser(const BrowserSystem& system, const fs::path& executable, std::vector<std::string> args,
                               StartedBrowsers* holder) {
  args.insert(args.begin(), executable.string());
  auto child = system.seams.launcher->spawn(platform::ProcessSpec{std::move(args), {}});
  if (!child.ok()) return child.error();
  const uint32_t pid = (*child)->pid();
  if (holder != nullptr) {
    std::unique_ptr<WindowKeeper> keeper;
    if (system.seams.displays != nullptr) {
      keeper = std::make_unique<WindowKeeper>(*system.seams.displays, [pid] { return std::set<int64_t>{pid}; });
    }
    holder->hold(std::move(*child), std::move(keeper));
  } else {
    (*child)->detach();
  }
  return pid;
}

std::optional<int> installed_major_version(const BrowserSystem& system, const fs::path& executable) {
  auto ran = system.seams.launcher->run(platform::ProcessSpec{{executable.string(), "--version"}, {}},
                                        platform::CaptureLimits{4096, std::chrono::seconds(10)});
  if (!ran.ok() || ran->exit_code != 0) return std::nullopt;
  return browser_major_version(ran->out.bytes);
}

// Measures then deletes `folder`; a link or file there is removed without
// measuring what it points at, since deleting it frees nothing more.
Result<uint64_t> prune_one(const BrowserSystem& system, const fs::path& folder, const std::string& shown) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (status.type() == fs::file_type::not_found) return uint64_t{0};
  const uint64_t size =
      status.type() == fs::file_type::directory ? platform::directory_size_bytes(*system.seams.files, folder) : 0;
  fs::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return make_error("cannot prune browser cache " + shown + ": " + ec.message());
  }
  return size;
}

// Launches and the cache pruning run on the blocking pool: one at a time, so
// two starts never race for a port and no cache is pruned under a start.
std::mutex& starts_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void StartedBrowsers::hold(std::unique_ptr<platform::ChildProcess> child, std::unique_ptr<WindowKeeper> keeper) {
  std::lock_guard lock(mutex_);
  // An ended browser's handle only reaps it; dropping a running one would kill it.
  std::erase_if(children_, [](const Held& held) { return held.child->wait(std::chrono::milliseconds(0)).has_value(); });
  children_.push_back(Held{std::move(keeper), std::move(child)});
}

void StartedBrowsers::end_all(std::chrono::milliseconds grace) {
  std::vector<Held> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(children_);
  }
  for (auto& one : held) one.keeper.reset();
  // A browser asked to close saves its profile (the agent's sign-ins) first.
  for (auto& one : held) (void)one.child->signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (auto& one : held) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!one.child->wait(std::max(left, std::chrono::milliseconds(0))).has_value()) one.child->kill();
  }
}

size_t StartedBrowsers::size() const {
  std::lock_guard lock(mutex_);
  return children_.size();
}

StartedBrowsers& started_agent_browsers() {
  static StartedBrowsers* browsers = new StartedBrowsers();  // lives until exit
  return *browsers;
}

BrowserSystem browser_system(const platform::HostSeams& seams) {
  BrowserSystem system;
  system.seams = seams;
  system.fixed_paths = fixed_browser_paths();
  system.started = &started_agent_browsers();
  return system;
}

std::vector<std::string> browser_launch_args(const fs::path& user_data_dir, uint16_t port,
                                             const std::optional<std::string>& profile_directory,
                                             const std::string& start_url) {
  std::vector<std::string> args = {
      "--remote-debugging-port=" + std::to_string(port),
      "--user-data-dir=" + user_data_dir.string(),
      "--window-position=-32000,-32000",
      "--window-size=1280,800",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
  };
  if (profile_directory) args.push_back("--profile-directory=" + *profile_directory);
  // The page drives the browser over WebSockets from its own origin; no other origin may.
  args.push_back("--remote-allow-origins=" + std::string(config::kAppOrigin));
  args.push_back("--");
  args.push_back(start_url);
  return args;
}

bool is_allowed_start_url(const std::string& url) {
  if (url == "about:blank") return true;
  const std::string lower = ascii_lower(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

Reply browser_detect(const BrowserSystem& system) {
  auto found = find_executable(system);
  json out = json::object();
  out["found"] = found.ok();
  out["path"] = found.ok() ? utf8_lossy(found->string()) : std::string();
  return out;
}

Reply browser_launch(const BrowserSystem& system, const std::optional<std::string>& url) {
  const std::lock_guard one_at_a_time(starts_lock());
  const uint16_t port = system.agent_port;
  if (auto reused = reuse_running(port)) return *reused;
  const std::string start_url = url.value_or("about:blank");
  if (!is_allowed_start_url(start_url)) {
    return make_error("The browser can only start on an http(s) address or about:blank.");
  }
  auto executable = find_executable(system);
  if (!executable.ok()) return executable.error();
  auto profile = isolated_profile_dir();
  if (!profile.ok()) return profile.error();
  auto pid = start_browser(system, *executable, browser_launch_args(*profile, port, std::nullopt, start_url),
                           system.started);
  if (!pid.ok()) return make_error("cannot launch Chrome: " + pid.error().message);
  if (auto own = wait_for_own_browser(system, port, *pid)) {
    if (!own->ok()) return own->error();
    return launch_reply(port, *pid);
  }
  return make_error("Chrome launched (pid " + std::to_string(*pid) + ") but 127.0.0.1:" + std::to_string(port) +
                    " did not answer within 15s. If another Chrome window is holding the Orvane browser profile, "
                    "close it and retry.");
}

Reply browser_launch_profile(const BrowserSystem& system, const std::string& profile_directory) {
  if (!is_chrome_profile_dir_name(profile_directory)) {
    return make_error("unknown Chrome profile \u2014 pick one from the detected list");
  }
  const std::lock_guard one_at_a_time(starts_lock());
  const uint16_t port = system.profile_port;
  if (auto reused = reuse_running(port)) return *reused;
  auto executable = find_executable(system);
  if (!executable.ok()) return executable.error();
  // Newer browsers refuse remote debugging on the user's own data folder: the
  // port would never open, so say so now instead of after the whole wait.
  if (auto major = installed_major_version(system, *executable); major && *major >= kFirstVersionRefusingUserData) {
    return make_error("This browser (version " + std::to_string(*major) +
                      ") refuses remote control of your own Chrome profiles, so profile '" + profile_directory +
                      "' cannot be opened for the agent. Continue in the isolated Orvane profile instead.");
  }
  auto user_data = chrome_user_data_dir();
  if (!user_data) return make_error(kNoUserDataDir);
  // The user's own browser: it stays open when the app closes.
  auto pid = start_browser(system, *executable, browser_launch_args(*user_data, port, profile_directory, "about:blank"),
                           nullptr);
  if (!pid.ok()) return make_error("cannot launch Chrome profile: " + pid.error().message);
  if (auto own = wait_for_own_browser(system, port, *pid)) {
    if (!own->ok()) return own->error();
    return launch_reply(port, *pid);
  }
  return make_error("Chrome profile '" + profile_directory + "' did not answer within 15s (pid " +
                    std::to_string(*pid) +
                    "). If this profile is open in your Chrome, close it and retry \u2014 or continue in the isolated "
                    "Orvane profile instead.");
}

Reply list_chrome_profiles(const BrowserSystem& system) {
  auto user_data = chrome_user_data_dir();
  if (!user_data) return make_error(kNoUserDataDir);
  auto profiles = read_chrome_profiles(*system.seams.files, *user_data);
  if (!profiles.ok()) return profiles.error();
  json out = json::array();
  for (const auto& profile : *profiles) out.push_back(to_json(profile));
  return out;
}

namespace {

// The blocking status read; the router runs the command on the blocking pool.
Reply read_browser_status(const BrowserSystem& system) {
  json out = json::object();
  out["running"] = false;
  out["port"] = system.agent_port;
  out["version"] = nullptr;
  auto client = system.seams.http.loopback();
  if (!client.ok()) return out;
  platform::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(system.agent_port) + "/json/version";
  request.deadline = platform::steady_now() + std::chrono::seconds(2);
  request.max_body = 1 << 20;
  auto answer = (*client)->get(request);
  const auto* response = std::get_if<platform::HttpResponse>(&answer);
  if (response == nullptr) {
    // A head that arrived still shows something is running there.
    const auto kind = std::get<platform::HttpError>(answer).kind;
    out["running"] = kind == platform::HttpFailure::Body || kind == platform::HttpFailure::BodyTooLarge;
    return out;
  }
  out["running"] = true;
  json record = json::parse(response->body, nullptr, false);
  if (record.is_object()) {
    auto browser = record.find("Browser");
    if (browser != record.end() && browser->is_string()) out["version"] = *browser;
  }
  return out;
}

}  // namespace

namespace {

// The blocking endpoint check; the router runs the command on the blocking pool.
Reply check_endpoint_now(const BrowserSystem& system, int32_t port) {
  if (port != system.agent_port && port != system.profile_port) {
    return make_error("Port " + std::to_string(port) + " is not one of the agent's browser ports.");
  }
  auto checked = check_listener(static_cast<uint16_t>(port));
  if (!checked) return json(false);
  if (!checked->ok()) return checked->error();
  return json(true);
}

}  // namespace

Reply browser_profile_size(const BrowserSystem& system) {
  auto profile = isolated_profile_dir();
  if (!profile.ok()) return profile.error();
  return json(platform::directory_size_bytes(*system.seams.files, *profile));
}

Reply browser_prune_cache(const BrowserSystem& system) {
  const std::lock_guard one_at_a_time(starts_lock());
  auto profile = isolated_profile_dir();
  if (!profile.ok()) return profile.error();
  // Chromium keeps some caches beside the profiles and most inside each one.
  std::vector<std::pair<fs::path, std::string>> targets;
  for (const char* name : kCacheFolders) targets.emplace_back(*profile / name, name);
  auto opened = system.seams.files->open_folder(*profile);
  auto listing = opened.ok() ? system.seams.files->list_directory(*opened) : Result<platform::Listing>(opened.error());
  if (listing.ok()) {
    std::vector<std::string> profile_names;
    for (const auto& entry : listing->entries) {
      if (entry.metadata_ok && entry.is_directory && is_chrome_profile_dir_name(entry.name)) {
        profile_names.push_back(entry.name);
      }
    }
    std::sort(profile_names.begin(), profile_names.end());
    for (const auto& profile_name : profile_names) {
      for (const char* name : kCacheFolders) {
        targets.emplace_back(*profile / profile_name / name, profile_name + "/" + name);
      }
    }
  }
  uint64_t freed = 0;
  for (const auto& [folder, shown] : targets) {
    auto pruned = prune_one(system, folder, shown);
    if (!pruned.ok()) return pruned.error();
    freed = *pruned > UINT64_MAX - freed ? UINT64_MAX : freed + *pruned;
  }
  return json(freed);
}

Reply browser_status(const BrowserSystem& system) {
  auto status = caught([&system] { return read_browser_status(system); });
  if (!status.ok()) {
    json out = json::object();
    out["running"] = false;
    out["port"] = kAgentPort;
    out["version"] = nullptr;
    return out;
  }
  return std::move(status).value();
}

Reply browser_check_endpoint(const BrowserSystem& system, int32_t port) {
  auto checked = caught([&system, port] { return check_endpoint_now(system, port); });
  if (!checked.ok()) return checked.error();
  return std::move(checked).value();
}

}  // namespace orvane::browser
