/// The one list of places that hold the user's secrets: key folders, token
/// files of common tools, browser profiles, keyrings and password stores, mail
/// and chat clients, shell and interpreter histories and the system's password
/// files. The command grader asks whether a command line names one, the
/// sandbox hides them from a run, and uploads refuse them; one list, so a place
/// added for one is known to all.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::safety {

/// Where a place's path starts.
enum class PlaceBase {
  Anywhere,    // a folder or file name that holds secrets wherever it is (".ssh")
  FileName,    // a file name whose content is secret wherever it is; nothing to hide by itself
  Profile,     // below the profile folder ("~/.git-credentials")
  ConfigHome,  // below the XDG config home ("~/.config/gh")
  DataHome,    // below the XDG data home ("~/.local/share/keyrings")
  System,      // absolute ("/etc/shadow")
};

/// One credential place: its base and its path below it, "/"-separated.
struct CredentialPlace {
  PlaceBase base;
  std::string_view path;
};

/// Every credential place.
std::span<const CredentialPlace> credential_place_list();

/// How a place is shown to the user: "~/.config/gh", "/etc/shadow", ".ssh".
std::string shown_place(const CredentialPlace& place);

/// The first place named by consecutive names of a path as a command writes
/// it, already cut at separators and lower-cased ("~", ".config", "gh",
/// "hosts.yml"), shown as `shown_place`. A base counts in its usual spelling
/// (".config", ".local/share", "etc" below the root).
std::optional<std::string> credential_place_in_pieces(const std::vector<std::string>& lowered);

}  // namespace orvane::safety
