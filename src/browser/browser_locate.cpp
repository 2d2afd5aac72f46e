// Where the browser and its folders are: the executable search over fixed
// places and PATH, the agent's profile folder and the user's Chrome data.
#include "browser/browser_locate.h"

#include <unistd.h>

#include <cstdlib>

#include "core/app_data.h"

namespace orvane::browser {
namespace fs = std::filesystem;

const char* const kNoBrowserFound =
    "No Chromium-based browser was found. Install Google Chrome from https://www.google.com/chrome/ "
    "(or Microsoft Edge on Windows), then retry.";

namespace {

// True only for a regular file this process may execute. The error_code overload makes a missing
// path or a directory give false instead of throwing.
bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Only an absolute value is accepted; an unset, empty or relative variable gives nothing.
std::optional<fs::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

}  // namespace

// The first entry that is an executable file wins, so the order here is the order of preference.
std::vector<fs::path> fixed_browser_paths() {
  return {
      "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome",       "/opt/google/chrome/chrome",
      "/usr/bin/google-chrome-beta",   "/usr/bin/google-chrome-unstable", "/usr/bin/chromium",
      "/usr/bin/chromium-browser",     "/snap/bin/chromium",          "/usr/bin/microsoft-edge-stable",
      "/usr/bin/microsoft-edge",       "/opt/microsoft/msedge/msedge",
  };
}

std::vector<std::string> browser_program_names() {
  return {"google-chrome-stable", "google-chrome", "google-chrome-beta", "google-chrome-unstable",
          "chromium",             "chromium-browser", "microsoft-edge-stable", "microsoft-edge"};
}

Result<fs::path> find_browser_executable_in(const std::vector<fs::path>& fixed, std::string_view path_env) {
  for (const auto& candidate : fixed) {
    if (is_executable_file(candidate)) return candidate;
  }
  std::vector<fs::path> folders;
  // Splits on ':' with `start <= size`, so a trailing empty segment is visited and skipped. For
  // example, "/usr/bin::bin:/opt" keeps /usr/bin and /opt, and drops the empty entry and the
  // relative "bin".
  for (size_t start = 0; start <= path_env.size();) {
    size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string_view folder = path_env.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(std::string(folder));
    start = end + 1;
  }
  // Names form the outer loop, so a preferred name in a later folder beats a less preferred name
  // in an earlier folder.
  for (const auto& name : browser_program_names()) {
    for (const auto& folder : folders) {
      if (is_executable_file(folder / name)) return folder / name;
    }
  }
  return make_error(kNoBrowserFound);
}

Result<fs::path> find_browser_executable() {
  const char* path_env = std::getenv("PATH");
  return find_browser_executable_in(fixed_browser_paths(), path_env == nullptr ? "" : path_env);
}

Result<fs::path> isolated_profile_dir() {
  auto app_dir = app_data_path();
  if (!app_dir) return make_error(kNoLocalDataDir);
  fs::path dir = *app_dir / "browser-profile";
  // Runs on every call, so the folder exists before the path is handed out. A creation failure is
  // returned with its message.
  if (auto made = create_dirs(dir, 0700); !made.ok()) {
    return make_error("cannot create browser profile: " + made.error().message);
  }
  return dir;
}

std::optional<fs::path> chrome_user_data_dir() {
  std::optional<fs::path> config = absolute_env_path("XDG_CONFIG_HOME");
  if (!config) {
    auto home = absolute_env_path("HOME");
    if (!home) return std::nullopt;
    config = *home / ".config";
  }
  std::error_code ec;
  // "chromium" is chosen only when "google-chrome" is not a directory and "chromium" is. Otherwise
  // the "google-chrome" path is returned even if it does not exist.
  if (!fs::is_directory(*config / "google-chrome", ec) && fs::is_directory(*config / "chromium", ec)) {
    return *config / "chromium";
  }
  return *config / "google-chrome";
}

bool is_chrome_profile_dir_name(std::string_view name) {
  // The match is case-sensitive: "Profile 12" passes, while "Profile ", "Profile 1a" and "profile
  // 1" fail.
  if (name == "Default") return true;
  constexpr std::string_view kPrefix = "Profile ";
  if (name.substr(0, kPrefix.size()) != kPrefix || name.size() == kPrefix.size()) return false;
  for (char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<int> browser_major_version(std::string_view text) {
  // The first run of digits that is followed by a dot: "Google Chrome 137.0.1", "Chromium 120.0.6099.224".
  for (size_t i = 0; i < text.size(); ++i) {
    // A run may begin only at a digit that does not follow another digit, so a run is never
    // re-read from its middle.
    if (text[i] < '0' || text[i] > '9' || (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9')) continue;
    size_t end = i;
    int value = 0;
    // At most 6 digits are read, so `value` cannot overflow. A longer run stops on a digit, not a
    // '.', and is skipped.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - i < 6) {
      value = value * 10 + (text[end] - '0');
      ++end;
    }
    // Example: "Chromium 120.0.6099": the run 120 ends at '.', giving 120. In "2024 build 9.1",
    // 2024 is followed by a space and rejected, so 9 is returned.
    if (end < text.size() && text[end] == '.') return value;
  }
  return std::nullopt;
}

}  // namespace orvane::browser
