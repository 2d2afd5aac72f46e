// The upload rule: absolute paths only, no credential folder, no browser
// profile, keyring or password store, no app data and none of its key or
// session stores (or their ".tmp" and ".corrupt" copies), as written or
// through a link; the rule answers the real place, the command a private copy.
#include "safety/upload_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/outcomes.h"
#include "support/test_env.h"

namespace orvane::safety {
namespace {
namespace fs = std::filesystem;
using orvane::testing::TempHome;
using orvane::testing::outcome;

std::string credential(const std::string& detail) {
  return "Refused: this path holds credentials and is off limits (" + detail + ")";
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(CheckUploadPath, RefusesCredentialsAndAppDataAsWrittenAndThroughLinks) {
  TempHome env;
  const fs::path home = env.home();
  const std::string h = home.string();
  touch(home / "Documents" / "cv.pdf");
  touch(env.app_data() / "credentials.json");
  touch(home / ".ssh" / "id_ed25519");
  fs::create_symlink(env.app_data() / "credentials.json", home / "Documents" / "notes.txt");
  fs::create_directory_symlink(home / ".ssh", home / "Documents" / "keys");
  fs::create_directories(home / ".config" / "chromium" / "Default");
  fs::create_directory_symlink(home / ".config" / "chromium" / "Default", home / "Documents" / "profile");

  struct Case {
    std::string path, expected;
  };
  const std::vector<Case> cases = {
      {h + "/Documents/cv.pdf", "-> " + h + "/Documents/cv.pdf"},
      {"  " + h + "//Documents/./cv.pdf ", "-> " + h + "/Documents/cv.pdf"},
      // A missing file is the browser's to report; the rule is about places.
      {h + "/Downloads/new.png", "-> " + h + "/Downloads/new.png"},
      {h + "/.ssh/id_ed25519", credential(".ssh")},
      {h + "/.AWS/config", credential(".aws")},
      {env.app_data().string() + "/credentials.json", credential("orvanebot")},
      {env.app_data().string() + "/workspaces/chat-1/out.txt", credential("orvanebot")},
      {"/tmp/copy/credentials.json", credential("credentials.json")},
      {"/tmp/copy/credentials.json.tmp", credential("credentials.json.tmp")},
      {"/tmp/copy/Session.JSON.corrupt", credential("session.json.corrupt")},
      {"/tmp/copy/sessions.json", "-> /tmp/copy/sessions.json"},
      // Links are followed: a harmless name leading into the keys is refused.
      {h + "/Documents/notes.txt", credential("orvanebot")},
      {h + "/Documents/keys/id_ed25519", credential(".ssh")},
      // Browser profiles, keyrings and password stores hold secrets under plain names.
      {h + "/.config/chromium/Default/Login Data", credential("~/.config/chromium")},
      {h + "/.config/google-chrome/Profile 1/Cookies", credential("~/.config/google-chrome")},
      {h + "/.mozilla/firefox/x.default/key4.db", credential("~/.mozilla")},
      {h + "/snap/firefox/common/.mozilla/firefox/x/logins.json", credential("~/snap/firefox")},
      {h + "/.local/share/keyrings/login.keyring", credential("~/.local/share/keyrings")},
      {h + "/.password-store/mail.gpg", credential("~/.password-store")},
      {h + "/Documents/profile/Login Data", credential("~/.config/chromium")},
      {h + "/.config/chromium-notes/a.txt", "-> " + h + "/.config/chromium-notes/a.txt"},
      {"Documents/cv.pdf", "Invalid request: the file to upload needs an absolute path ('Documents/cv.pdf')"},
      {h + "/Documents/../.ssh/id_ed25519",
       "Refused: agent file access is limited to the project workspace ('" + h + "/Documents/../.ssh/id_ed25519' traverses upward)"},
      {"   ", "Invalid request: a file path is required"},
      {std::string("/tmp/a\0b", 8), "Invalid request: file paths cannot contain null bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check_upload_path(c.path)), c.expected) << c.path;
}

TEST(CheckUploadPath, FoldersMovedByTheEnvironmentAreRefusedToo) {
  TempHome env;
  const fs::path config = env.home() / "cfg";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(outcome(check_upload_path((config / "google-chrome/Default/Login Data").string())),
            credential("~/cfg/google-chrome"));
  EXPECT_EQ(outcome(check_upload_path((config / "notes/a.txt").string())), "-> " + (config / "notes/a.txt").string());
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(CheckUploadPath, IsACommandOfTheRouter) {
  TempHome env;
  touch(env.home() / "Documents" / "cv.pdf");
  const std::string file = (env.home() / "Documents" / "cv.pdf").string();
  auto ok = orvane::testing::run_invoke("check_upload_path", json{{"path", file}}.dump());
  EXPECT_EQ(ok.exit_code, 0) << ok.out;
  const fs::path copy = json::parse(ok.out)["path"].get<std::string>();
  EXPECT_EQ(copy.parent_path().parent_path(), env.app_data() / "uploads");
  EXPECT_EQ(copy.filename(), "cv.pdf");
  auto refused = orvane::testing::run_invoke("check_upload_path", json{{"path", env.app_data().string() + "/session.json"}}.dump());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, credential("orvanebot"));
}

}  // namespace
}  // namespace orvane::safety
