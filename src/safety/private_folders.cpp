// The user's private folders (browser profiles, keyrings, password stores) for the
// upload rule.
#include "safety/private_folders.h"

#include <cstdlib>

#include "core/app_data.h"
#include "safety/path_rules.h"

namespace orvane::safety {
namespace fs = std::filesystem;

namespace {

// Under the XDG config home: browser profiles, mail and chat clients, and the
// command-line tools that keep account tokens there.
constexpr const char* kConfigFolders[] = {
    "google-chrome", "google-chrome-beta", "google-chrome-unstable", "chromium", "microsoft-edge",
    "microsoft-edge-beta", "microsoft-edge-dev", "BraveSoftware", "vivaldi", "opera", "yandex-browser", "falkon",
    "qutebrowser", "evolution", "Signal", "discord", "Slack", "Element", "skypeforlinux", "weechat", "gh", "hub",
    "gcloud", "rclone", "doctl", "op", "configstore",
};
// Under the XDG data home: keyrings, mail and chat stores, browsers' data, the fish shell's history.
constexpr const char* kDataFolders[] = {
    "keyrings", "evolution", "TelegramDesktop", "qutebrowser", "epiphany", "fish/fish_history",
};
// Under the profile folder: browsers, the password store, mail and chat, token
// files of common tools, and shell and interpreter histories.
constexpr const char* kProfileFolders[] = {
    ".mozilla", ".librewolf", ".waterfox", ".password-store", ".thunderbird", ".mozilla-thunderbird", ".icedove",
    ".claws-mail", ".purple", ".weechat", ".git-credentials", ".azure", ".pypirc", ".vault-token", ".pgpass",
    ".my.cnf", ".s3cfg", ".boto", ".cargo/credentials", ".cargo/credentials.toml", ".gem/credentials",
    ".terraform.d/credentials.tfrc.json", ".oci", ".bash_history", ".zsh_history", ".histfile",
    ".python_history", ".node_repl_history", ".psql_history", ".mysql_history", ".sqlite_history",
    "snap/firefox", "snap/chromium", "snap/thunderbird", "snap/signal-desktop", "snap/discord", "snap/slack",
    "snap/telegram-desktop", "snap/brave", "snap/opera", "snap/vivaldi",
    ".var/app/org.mozilla.firefox", ".var/app/com.google.Chrome", ".var/app/org.chromium.Chromium",
    ".var/app/com.microsoft.Edge", ".var/app/com.brave.Browser", ".var/app/com.vivaldi.Vivaldi",
    ".var/app/com.opera.Opera", ".var/app/io.gitlab.librewolf-community", ".var/app/org.mozilla.Thunderbird",
    ".var/app/org.signal.Signal", ".var/app/com.discordapp.Discord", ".var/app/com.slack.Slack",
    ".var/app/org.telegram.desktop", ".var/app/im.riot.Riot",
};

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

void add_under(std::vector<fs::path>& out, const fs::path& base, const auto& names) {
  for (const char* name : names) out.push_back(rebuild_path(base / name));
}

}  // namespace

std::vector<fs::path> private_user_folders() {
  std::vector<fs::path> out;
  auto profile = profile_dir();
  if (!profile) return out;
  add_under(out, *profile, kProfileFolders);
  // The usual places, and the ones the environment moved them to.
  add_under(out, *profile / ".config", kConfigFolders);
  if (auto config = absolute_env("XDG_CONFIG_HOME")) add_under(out, *config, kConfigFolders);
  add_under(out, *profile / ".local" / "share", kDataFolders);
  if (auto data = local_data_home()) add_under(out, *data, kDataFolders);
  return out;
}

std::optional<std::string> find_private_user_folder(const fs::path& path) {
  auto profile = profile_dir();
  for (const auto& folder : private_user_folders()) {
    if (!lies_under(path, folder)) continue;
    if (profile && lies_under(folder, *profile)) {
      return "~/" + path_text(folder.lexically_relative(rebuild_path(*profile)));
    }
    return path_text(folder);
  }
  return std::nullopt;
}

}  // namespace orvane::safety
