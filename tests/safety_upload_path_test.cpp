// The upload rule: absolute paths only, no credential folder, no app data and
// none of its key or session stores (or their ".tmp" and ".corrupt" copies),
// as written or through a link; the answer is the real place.
#include "safety/upload_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace orvane::safety {
namespace {
namespace fs = std::filesystem;
using orvane::testing::TempHome;

std::string credential(const std::string& detail) {
  return "Refused: this path holds credentials and is off limits (" + detail + ")";
}

std::string outcome(const Result<fs::path>& result) {
  return result.ok() ? "-> " + result->string() : result.error().message;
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
      {"Documents/cv.pdf", "Invalid request: the file to upload needs an absolute path ('Documents/cv.pdf')"},
      {h + "/Documents/../.ssh/id_ed25519",
       "Refused: agent file access is limited to the project workspace ('" + h + "/Documents/../.ssh/id_ed25519' traverses upward)"},
      {"   ", "Invalid request: a file path is required"},
      {std::string("/tmp/a\0b", 8), "Invalid request: file paths cannot contain null bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check_upload_path(c.path)), c.expected) << c.path;
}

TEST(CheckUploadPath, IsACommandOfTheRouter) {
  TempHome env;
  touch(env.home() / "Documents" / "cv.pdf");
  const std::string file = (env.home() / "Documents" / "cv.pdf").string();
  auto ok = orvane::testing::run_invoke("check_upload_path", json{{"path", file}}.dump());
  EXPECT_EQ(ok.exit_code, 0) << ok.out;
  EXPECT_EQ(json::parse(ok.out), json({{"path", file}}));
  auto refused = orvane::testing::run_invoke("check_upload_path", json{{"path", env.app_data().string() + "/session.json"}}.dump());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, credential("orvanebot"));
}

}  // namespace
}  // namespace orvane::safety
