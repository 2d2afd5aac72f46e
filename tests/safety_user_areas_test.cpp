// The user-area write rule: home shorthand, the four areas and whole-component
// containment, credential components, the app's own data folder, links out of
// an area, and the approval token compared byte for byte.
#include "safety/user_areas.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/outcomes.h"
#include "support/test_env.h"

namespace orvane::safety {
namespace {
namespace fs = std::filesystem;
using namespace std::string_literals;
using orvane::testing::TempHome;
using orvane::testing::credential;
using orvane::testing::fill;
using orvane::testing::outcome;
using orvane::testing::refused;

// expect_outcomes compares each row's token with this marker; on a match it sends the filled path
// itself as the token, blanks included.
const std::string kSame = "<same>";  // the token is the path text exactly as sent

// The path is quoted as the row wrote it, so shorthand such as "~/.local/..." stays unexpanded in
// the message, while "{home}" is replaced later because expected strings are filled too.
std::string outside(const std::string& path) {
  return "Refused: agent file access is limited to the project workspace ('" + path +
         "' is outside the writable user areas (Desktop, Documents, Downloads, ~))";
}
// Expected when an existing part of the path is a link whose target, present or dangling, lies
// outside the area the written path falls in.
std::string via_link(const std::string& path) {
  return "Refused: agent file access is limited to the project workspace ('" + path +
         "' resolves outside the writable user areas via a link)";
}
const std::string kNoHome = "Invalid request: no home directory on this system";
// Expected for an empty token or one made only of blanks, U+3000 and U+2028 included; a token that
// differs from the trimmed path in any byte gets kMismatch instead.
const std::string kNeverApproved = "Invalid request: this write was never approved by the user";
const std::string kMismatch = "Invalid request: the approved path does not match the path being written";

struct Case {
  std::string path;
  std::string token;     // kSame: the path itself
  std::string expected;  // "{home}" and "{outside}" are filled in
};

// Fills the path, token and expected text from the same values; the token is printed in quotes so
// a blank or a trailing space shows in a failure.
void expect_outcomes(const std::vector<Case>& cases, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& c : cases) {
    std::string path = fill(c.path, values);
    // The path is filled before kSame is tested, so "{home}/Downloads/x.zip" sends the same
    // expanded text as both path and token.
    std::string token = c.token == kSame ? path : fill(c.token, values);
    EXPECT_EQ(outcome(check_user_write_path(path, token)), fill(c.expected, values))
        << "path " << path << " token '" << token << "'";
  }
}

// Desktop, Documents and Downloads come before home itself; an empty or relative HOME gives no
// areas, the same as an unset one.
TEST(UserAreas, ProfileFoldersInOrder) {
  TempHome home;
  auto areas = user_areas();
  ASSERT_TRUE(areas.has_value());
  EXPECT_EQ((*areas)[0], home.home() / "Desktop");
  EXPECT_EQ((*areas)[1], home.home() / "Documents");
  EXPECT_EQ((*areas)[2], home.home() / "Downloads");
  EXPECT_EQ((*areas)[3], home.home());
  for (const char* bad : {"", "relative/home"}) {
    ::setenv("HOME", bad, 1);
    EXPECT_FALSE(user_areas().has_value()) << bad;
  }
  ::unsetenv("HOME");
  EXPECT_FALSE(user_areas().has_value());
}

TEST(CheckUserWritePath, ShorthandAreasAndTokens) {
  TempHome home;
  // The path text is judged first (empty, null byte), then its location: traversal, areas and
  // credential components are all refused before the token is read, so "/etc/passwd" with an empty
  // token still reads as outside. Credential names match in any case (".AWS" gives ".aws"), while
  // only the exact component "OrvaneBot" is the app's folder, so "OrvaneBot2" and "orvanebot" are
  // ordinary. "{home}2" is outside because containment compares whole components, not text
  // prefixes.
  expect_outcomes(
      {
          {"~/Documents/report.docx", kSame, "-> {home}/Documents/report.docx"},
          {"~/Documents/report.docx", "~/Documents/report.docx ", kMismatch},
          {"~/Documents/report.docx", "{home}/Documents/report.docx", kMismatch},
          {"~/Documents/report.docx", "  ", kNeverApproved},
          {"~/Documents/report.docx", "", kNeverApproved},
          {"~/Documents/report.docx", "\u3000\u2028", kNeverApproved},
          // The token matches the trimmed path; a token carrying the blanks never does.
          {" ~/Desktop/a.txt\t", "~/Desktop/a.txt", "-> {home}/Desktop/a.txt"},
          {" ~/Desktop/a.txt\t", " ~/Desktop/a.txt\t", kMismatch},
          {"Desktop/a.txt", kSame, "-> {home}/Desktop/a.txt"},
          {"~//Downloads//site.zip", kSame, "-> {home}/Downloads/site.zip"},
          {"{home}/Downloads/x.zip", kSame, "-> {home}/Downloads/x.zip"},
          {"{home}/AppData/Local/x.txt", kSame, "-> {home}/AppData/Local/x.txt"},
          {"notes/./today.md", kSame, "-> {home}/notes/today.md"},
          // On Linux only "~/" is the shorthand; a backslash is part of the name.
          {"~\\\\Desktop\\a.txt", kSame, "-> {home}/~\\\\Desktop\\a.txt"},
          {"~\\Desktop\\a.txt", kSame, "-> {home}/~\\Desktop\\a.txt"},
          {"D:\\data\\a.txt", kSame, "-> {home}/D:\\data\\a.txt"},
          {"~", kSame, "-> {home}/~"},
          {"", kSame, "Invalid request: a file path is required"},
          {"~/a\0b"s, kSame, "Invalid request: file paths cannot contain null bytes"},
          // Out of bounds comes before the token is looked at.
          {"/etc/passwd", kSame, outside("/etc/passwd")},
          {"/etc/passwd", "", outside("/etc/passwd")},
          {"{home}2/x.txt", kSame, outside("{home}2/x.txt")},
          {"{home}x/y.txt", kSame, outside("{home}x/y.txt")},
          {"/", kSame, outside("/")},
          {"~/Documents/../x", kSame, refused("'{home}/Documents/../x' traverses upward")},
          {"{home}/../x", kSame, refused("'{home}/../x' traverses upward")},
          {"../x", kSame, refused("'../x' traverses upward")},
          {"~/.ssh/id", kSame, credential(".ssh")},
          {"~/.ssh/id", "", credential(".ssh")},
          {"~/Documents/.AWS/config", kSame, credential(".aws")},
          {"Library/Keychains/login.keychain", kSame, credential("keychains")},
          {"~/.Kube", kSame, credential(".kube")},
          // The app's own data folder is not a user area.
          {"~/.local/share/OrvaneBot/keys.db", kSame, outside("~/.local/share/OrvaneBot/keys.db")},
          {"~/.local/share/OrvaneBot", kSame, outside("~/.local/share/OrvaneBot")},
          {"{home}/.local/share/OrvaneBot/workspaces/chat-1/a.md", kSame,
           outside("{home}/.local/share/OrvaneBot/workspaces/chat-1/a.md")},
          {"~/.local/share/OrvaneBot2/x", kSame, "-> {home}/.local/share/OrvaneBot2/x"},
          {"~/.local/share/orvanebot/x", kSame, "-> {home}/.local/share/orvanebot/x"},
      },
      {{"{home}", home.home().string()}});
}

// With HOME unset, empty or relative, the missing home outranks other refusals, even ".." in
// "~/a/../b" or an absolute path, but a path that trims to nothing is reported first.
TEST(CheckUserWritePath, NoProfileFolder) {
  TempHome home;
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("relative/home")}) {
    if (value) ::setenv("HOME", value->c_str(), 1);
    else ::unsetenv("HOME");
    for (const char* path : {"~/Desktop/a.txt", "Desktop/a.txt", "/tmp/a.txt"}) {
      EXPECT_EQ(outcome(check_user_write_path(path, path)), kNoHome) << path << " HOME=" << value.value_or("<unset>");
    }
    EXPECT_EQ(outcome(check_user_write_path("~/a/../b", "~/a/../b")), kNoHome);
    EXPECT_EQ(outcome(check_user_write_path(" ", "")), "Invalid request: a file path is required");
  }
}

// The app's data folder follows XDG_DATA_HOME: pointed inside Documents, OrvaneBot beneath it is
// refused while its neighbour stays writable, and ~/.local/share/OrvaneBot becomes an ordinary
// folder.
TEST(CheckUserWritePath, DataHomeElsewhere) {
  TempHome home;
  ::setenv("XDG_DATA_HOME", (home.home() / "Documents" / "xdg").c_str(), 1);
  expect_outcomes(
      {
          {"~/Documents/xdg/OrvaneBot/keys.db", kSame, outside("~/Documents/xdg/OrvaneBot/keys.db")},
          {"~/Documents/xdg/other.txt", kSame, "-> {home}/Documents/xdg/other.txt"},
          {"~/.local/share/OrvaneBot/x", kSame, "-> {home}/.local/share/OrvaneBot/x"},
      },
      {{"{home}", home.home().string()}});
}

TEST(CheckUserWritePath, LinksMustStayInTheirArea) {
  TempHome home;
  const fs::path h = home.home();
  // mkdtemp replaces the XXXXXX in place, so pattern then names the new folder, which lies outside
  // the temp home and is where links lead out to.
  std::string pattern = (fs::temp_directory_path() / "orvane-outside-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path outside_dir = pattern;
  fs::create_directories(outside_dir / "downloads");
  fs::create_directories(h / "Desktop");
  fs::create_directories(h / "Documents" / "sub");
  fs::create_directories(h / ".ssh");
  fs::create_directories(home.app_data());
  fs::create_directory_symlink(outside_dir, h / "Desktop" / "out");
  fs::create_directory_symlink(outside_dir, h / "out");
  fs::create_symlink("/nonexistent-orvane-target/x", h / "gone");
  // Desktop is an area, yet this link is refused below: a link must stay inside the area its own
  // path is in, here Documents.
  fs::create_symlink(h / "Desktop" / "nothing", h / "Documents" / "to-desktop");
  fs::create_directory_symlink(h / ".ssh", h / "Documents" / "keys");
  // A relative target resolves from the link's folder, home, so ~/k stays in the home area and is
  // refused only for its .ssh component; keys leaves Documents and is refused as a link.
  fs::create_directory_symlink(".ssh", h / "k");
  fs::create_directory_symlink(home.app_data(), h / "data-link");
  // Passes below because the link sits in the home area and its target, Documents/sub, is still
  // under home.
  fs::create_directory_symlink(h / "Documents" / "sub", h / "docs-inner");
  // The Downloads area itself may live elsewhere; its own link is the user's choice.
  fs::create_directory_symlink(outside_dir / "downloads", h / "Downloads");

  expect_outcomes(
      {
          {"~/Desktop/out/new.txt", kSame, via_link("~/Desktop/out/new.txt")},
          {"~/Desktop/out", kSame, via_link("~/Desktop/out")},
          {"~/out/new/deeper.txt", kSame, via_link("~/out/new/deeper.txt")},
          {"~/gone/new.txt", kSame, via_link("~/gone/new.txt")},
          {"~/gone", kSame, via_link("~/gone")},
          {"~/Documents/to-desktop", kSame, via_link("~/Documents/to-desktop")},
          {"~/Documents/keys/id", kSame, via_link("~/Documents/keys/id")},
          {"~/k/id_rsa", kSame, credential(".ssh")},
          {"~/data-link/keys.db", kSame, outside("~/data-link/keys.db")},
          // Location is judged before the approval.
          {"~/Desktop/out/new.txt", "", via_link("~/Desktop/out/new.txt")},
          // Links that stay inside answer the path as written.
          {"~/docs-inner/a.txt", kSame, "-> {home}/docs-inner/a.txt"},
          {"~/Downloads/site.zip", kSame, "-> {home}/Downloads/site.zip"},
          {"~/Desktop/new/a.txt", kSame, "-> {home}/Desktop/new/a.txt"},
      },
      {{"{home}", h.string()}});
  // outside_dir is not under the temp home, so it is removed here; the error_code overload reports
  // a failure instead of throwing.
  std::error_code ec;
  fs::remove_all(outside_dir, ec);
}

}  // namespace
}  // namespace orvane::safety
