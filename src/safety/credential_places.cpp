// The credential places and how a command word is matched against them.
#include "safety/credential_places.h"

#include <vector>

#include "core/unicode.h"

namespace orvane::safety {

namespace {

using enum PlaceBase;

constexpr CredentialPlace kPlaces[] = {
    // Key folders and files by name, wherever they are.
    {Anywhere, ".ssh"}, {Anywhere, ".aws"}, {Anywhere, ".gnupg"}, {Anywhere, ".kube"}, {Anywhere, ".docker"},
    {Anywhere, ".npmrc"}, {Anywhere, ".netrc"}, {Anywhere, "keychains"}, {Anywhere, "credentials"},
    // A browser's saved passwords and the key that opens them, in any copy of its profile.
    {FileName, "logins.json"}, {FileName, "key4.db"}, {FileName, "key3.db"},
    // Browser profiles, mail and chat clients, and the command-line tools that keep account tokens here.
    {ConfigHome, "google-chrome"}, {ConfigHome, "google-chrome-beta"}, {ConfigHome, "google-chrome-unstable"},
    {ConfigHome, "chromium"}, {ConfigHome, "microsoft-edge"}, {ConfigHome, "microsoft-edge-beta"},
    {ConfigHome, "microsoft-edge-dev"}, {ConfigHome, "BraveSoftware"}, {ConfigHome, "vivaldi"}, {ConfigHome, "opera"},
    {ConfigHome, "yandex-browser"}, {ConfigHome, "falkon"}, {ConfigHome, "qutebrowser"}, {ConfigHome, "evolution"},
    {ConfigHome, "Signal"}, {ConfigHome, "discord"}, {ConfigHome, "Slack"}, {ConfigHome, "Element"},
    {ConfigHome, "skypeforlinux"}, {ConfigHome, "weechat"}, {ConfigHome, "gh"}, {ConfigHome, "hub"},
    {ConfigHome, "gcloud"}, {ConfigHome, "rclone"}, {ConfigHome, "doctl"}, {ConfigHome, "op"},
    {ConfigHome, "configstore"},
    // Keyrings, mail and chat stores, browsers' data, the fish shell's history.
    {DataHome, "keyrings"}, {DataHome, "evolution"}, {DataHome, "TelegramDesktop"}, {DataHome, "qutebrowser"},
    {DataHome, "epiphany"}, {DataHome, "fish/fish_history"},
    // Browsers, the password store, mail and chat, token files of common tools,
    // and shell and interpreter histories, as installed natively, by Snap or by Flatpak.
    {Profile, ".mozilla"}, {Profile, ".librewolf"}, {Profile, ".waterfox"}, {Profile, ".password-store"},
    {Profile, ".thunderbird"}, {Profile, ".mozilla-thunderbird"}, {Profile, ".icedove"}, {Profile, ".claws-mail"},
    {Profile, ".purple"}, {Profile, ".weechat"}, {Profile, ".git-credentials"}, {Profile, ".azure"},
    {Profile, ".pypirc"}, {Profile, ".vault-token"}, {Profile, ".pgpass"}, {Profile, ".my.cnf"}, {Profile, ".s3cfg"},
    {Profile, ".boto"}, {Profile, ".cargo/credentials"}, {Profile, ".cargo/credentials.toml"},
    {Profile, ".gem/credentials"}, {Profile, ".terraform.d/credentials.tfrc.json"}, {Profile, ".oci"},
    {Profile, ".bash_history"}, {Profile, ".zsh_history"}, {Profile, ".histfile"}, {Profile, ".python_history"},
    {Profile, ".node_repl_history"}, {Profile, ".psql_history"}, {Profile, ".mysql_history"},
    {Profile, ".sqlite_history"}, {Profile, "snap/firefox"}, {Profile, "snap/chromium"},
    {Profile, "snap/thunderbird"}, {Profile, "snap/signal-desktop"}, {Profile, "snap/discord"},
    {Profile, "snap/slack"}, {Profile, "snap/telegram-desktop"}, {Profile, "snap/brave"}, {Profile, "snap/opera"},
    {Profile, "snap/vivaldi"}, {Profile, ".var/app/org.mozilla.firefox"}, {Profile, ".var/app/com.google.Chrome"},
    {Profile, ".var/app/org.chromium.Chromium"}, {Profile, ".var/app/com.microsoft.Edge"},
    {Profile, ".var/app/com.brave.Browser"}, {Profile, ".var/app/com.vivaldi.Vivaldi"},
    {Profile, ".var/app/com.opera.Opera"}, {Profile, ".var/app/io.gitlab.librewolf-community"},
    {Profile, ".var/app/org.mozilla.Thunderbird"}, {Profile, ".var/app/org.signal.Signal"},
    {Profile, ".var/app/com.discordapp.Discord"}, {Profile, ".var/app/com.slack.Slack"},
    {Profile, ".var/app/org.telegram.desktop"}, {Profile, ".var/app/im.riot.Riot"},
    // The system's password hashes and their backups.
    {System, "etc/shadow"}, {System, "etc/shadow-"}, {System, "etc/gshadow"}, {System, "etc/gshadow-"},
};

// The names a place's path starts with when written out in a command: the
// base's usual spelling (without the profile folder itself), then the path.
std::vector<std::string> names_of(const CredentialPlace& place) {
  std::vector<std::string> names;
  if (place.base == ConfigHome) names = {".config"};
  if (place.base == DataHome) names = {".local", "share"};
  std::string_view rest = place.path;
  while (!rest.empty()) {
    size_t cut = rest.find('/');
    names.push_back(to_lower_unicode(rest.substr(0, cut)));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return names;
}

bool names_at(const std::vector<std::string>& pieces, size_t at, const std::vector<std::string>& names) {
  if (pieces.size() - at < names.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (pieces[at + i] != names[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const CredentialPlace> credential_place_list() { return kPlaces; }

std::string shown_place(const CredentialPlace& place) {
  switch (place.base) {
    case Anywhere:
    case FileName: return std::string(place.path);
    case Profile: return "~/" + std::string(place.path);
    case ConfigHome: return "~/.config/" + std::string(place.path);
    case DataHome: return "~/.local/share/" + std::string(place.path);
    case System: return "/" + std::string(place.path);
  }
  return std::string(place.path);
}

std::optional<std::string> credential_place_in_pieces(const std::vector<std::string>& lowered) {
  static const std::vector<std::vector<std::string>> names = [] {
    std::vector<std::vector<std::string>> out;
    for (const auto& place : kPlaces) out.push_back(names_of(place));
    return out;
  }();
  for (size_t at = 0; at < lowered.size(); ++at) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names_at(lowered, at, names[i])) return shown_place(kPlaces[i]);
    }
  }
  return std::nullopt;
}

}  // namespace orvane::safety
