// The workspace rule: where a page path lands under the workspace root, and
// every way out of it (traversal, absolute paths, prefix tricks, credential
// components, links to outside, existing or dangling); what it confines is
// anchored at the opened root. get_workspace_root goes through the real router.
#include "safety/workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "platform/file_system.h"
#include "support/outcomes.h"
#include "support/test_env.h"

namespace orvane::safety {
namespace {
namespace fs = std::filesystem;
using namespace std::string_literals;
using orvane::testing::run_invoke;
using orvane::testing::TempHome;
using orvane::testing::credential;
using orvane::testing::fill;
using orvane::testing::outcome;
using orvane::testing::refused;

std::string outcome(const Result<ConfinedLocation>& result) {
  return result.ok() ? "-> " + result->full.string() : result.error().message;
}
Result<ConfinedLocation> confine(std::string_view path) {
  return confine_workspace_path(platform::system_file_system(), path);
}

struct Case {
  std::string path;
  std::string expected;  // "-> " and the answer, or the refusal sentence; "{root}" is filled in
};

// Also checks what a confined path carries: the trimmed text it shows, and its
// names below the root, which is the folder really opened.
void expect_outcomes(const std::vector<Case>& cases, const fs::path& root) {
  for (const auto& c : cases) {
    std::string path = fill(c.path, {{"{root}", root.string()}});
    auto confined = confine(path);
    EXPECT_EQ(outcome(confined), fill(c.expected, {{"{root}", root.string()}})) << path;
    if (!confined.ok()) continue;
    EXPECT_EQ(confined->area, ConfinedArea::Workspace) << path;
    EXPECT_EQ(confined->shown, std::string(trim_unicode(path))) << path;
    EXPECT_EQ(confined->relative.empty() ? root : root / confined->relative, confined->full) << path;
    EXPECT_EQ(confined->anchor_real, fs::canonical(root)) << path;
  }
}

TEST(ConfineWorkspacePath, LexicalRules) {
  TempHome home;
  const fs::path root = home.app_data() / "workspaces";
  expect_outcomes(
      {
          {"chat-1/notes/a.md", "-> {root}/chat-1/notes/a.md"},
          {" \tchat-1/a.md\u3000", "-> {root}/chat-1/a.md"},
          // The root holds every conversation's folder and belongs to none.
          {".", refused("'.' leads outside this conversation's folder")},
          {"./chat-1/./a.md", "-> {root}/chat-1/a.md"},
          {"chat-1//notes/", "-> {root}/chat-1/notes"},
          {"", "Invalid request: a file path is required"},
          {"\u2028 \u00a0", "Invalid request: a file path is required"},
          {"chat-1/a\0.md"s, "Invalid request: file paths cannot contain null bytes"},
          {"chat-1/../x", refused("'chat-1/../x' traverses upward")},
          {"..", refused("'..' traverses upward")},
          {" chat-1/.. ", refused("'chat-1/..' traverses upward")},
          {"{root}/../workspaces/x", refused("'{root}/../workspaces/x' traverses upward")},
          {"chat-1/.aws/config", credential(".aws")},
          {".SSH/id", credential(".ssh")},
          {"chat/KeyChains/login", credential("keychains")},
          {"chat/CREDENTIALS", credential("credentials")},
          {"{root}/chat/.Docker", credential(".docker")},
          {"chat/.sshx/a", "-> {root}/chat/.sshx/a"},
          {"chat/my.ssh", "-> {root}/chat/my.ssh"},
          {"/etc/passwd", refused("'/etc/passwd' is outside {root}")},
          {"//etc/passwd", refused("'//etc/passwd' is outside {root}")},
          {"/", refused("'/' is outside {root}")},
          {"{root}/chat-1/a.md", "-> {root}/chat-1/a.md"},
          {"{root}", refused("'{root}' leads outside this conversation's folder")},
          {"{root}/", refused("'{root}/' leads outside this conversation's folder")},
          {"{root}2/x", refused("'{root}2/x' is outside {root}")},
          {"{root}x", refused("'{root}x' is outside {root}")},
          // Linux file names: a backslash, a drive-like prefix and a tilde are plain characters.
          {"C:\\Windows\\win.ini", "-> {root}/C:\\Windows\\win.ini"},
          {"chat\\..\\x", "-> {root}/chat\\..\\x"},
          {"~/notes.md", "-> {root}/~/notes.md"},
      },
      root);
  EXPECT_TRUE(fs::is_directory(root));
}

TEST(ConfineWorkspacePath, LinksMustNotLeadOut) {
  TempHome home;
  const fs::path root = home.app_data() / "workspaces";
  const fs::path outside = home.home() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "secret";
  fs::create_directories(root / "chat" / "real");
  fs::create_directories(root / "other");
  std::ofstream(root / "other" / "a.md") << "a";
  fs::create_directory_symlink(outside, root / "chat" / "out");
  fs::create_directory_symlink("../..", root / "chat" / "up");  // the OrvaneBot folder
  fs::create_symlink(outside / "missing", root / "chat" / "dangling");
  fs::create_symlink("../../gone", root / "chat" / "dangling-rel");
  fs::create_directory_symlink(root / "other", root / "chat" / "inner");
  fs::create_directory_symlink("..", root / "chat" / "to-root");
  fs::create_symlink("../other/a.md", root / "chat" / "their-file");
  fs::create_directory_symlink("real", root / "chat" / "mine");
  fs::create_symlink("loop", root / "chat" / "loop");

  expect_outcomes(
      {
          {"chat/out/secret.txt", refused("'chat/out/secret.txt' resolves outside the workspace via a link")},
          {"chat/out", refused("'chat/out' resolves outside the workspace via a link")},
          // Not there yet: the nearest existing ancestor is the link.
          {"chat/out/new.txt", refused("'chat/out/new.txt' resolves outside the workspace via a link")},
          {"chat/out/new/deeper.txt", refused("'chat/out/new/deeper.txt' resolves outside the workspace via a link")},
          {"chat/up/keys.db", refused("'chat/up/keys.db' resolves outside the workspace via a link")},
          {"chat/dangling", refused("'chat/dangling' resolves outside the workspace via a link")},
          {"chat/dangling/sub/new.txt", refused("'chat/dangling/sub/new.txt' resolves outside the workspace via a link")},
          {"chat/dangling-rel", refused("'chat/dangling-rel' resolves outside the workspace via a link")},
          {"{root}/chat/out/secret.txt",
           refused("'{root}/chat/out/secret.txt' resolves outside the workspace via a link")},
          // A link into another conversation's folder leads out of this one.
          {"chat/inner/a.md", refused("'chat/inner/a.md' leads outside this conversation's folder")},
          {"chat/inner/new.md", refused("'chat/inner/new.md' leads outside this conversation's folder")},
          {"chat/to-root/other/a.md", refused("'chat/to-root/other/a.md' leads outside this conversation's folder")},
          {"chat/to-root", refused("'chat/to-root' leads outside this conversation's folder")},
          {"chat/their-file", refused("'chat/their-file' leads outside this conversation's folder")},
          // Links that stay inside answer the path as written, not its target.
          {"chat/mine/x.md", "-> {root}/chat/mine/x.md"},
          {"chat/real/new.md", "-> {root}/chat/real/new.md"},
          // A loop cannot be resolved, and a check that cannot run allows nothing.
          {"chat/loop", refused("'chat/loop' resolves outside the workspace via a link")},
          {"chat/loop/x", refused("'chat/loop/x' resolves outside the workspace via a link")},
      },
      root);
}

TEST(ConfineWorkspacePath, RootBehindALink) {
  TempHome home;
  const fs::path real_data = home.home() / "real-data";
  fs::create_directories(real_data);
  fs::create_directory_symlink(real_data, home.home() / "data-link");
  ::setenv("XDG_DATA_HOME", (home.home() / "data-link").c_str(), 1);
  const fs::path root = home.home() / "data-link" / "OrvaneBot" / "workspaces";
  ASSERT_TRUE(workspace_root().ok());
  fs::create_directories(root / "chat");
  std::ofstream(root / "chat" / "a.md") << "a";
  fs::create_directory_symlink(real_data / "OrvaneBot" / "workspaces" / "chat", root / "same-chat");
  expect_outcomes(
      {
          {"chat/a.md", "-> {root}/chat/a.md"},
          {"chat/../chat/a.md", refused("'chat/../chat/a.md' traverses upward")},
          // A conversation's folder that is a link to another's is not that conversation's own.
          {"same-chat/a.md", refused("'same-chat/a.md' leads outside this conversation's folder")},
      },
      root);
}

TEST(ConfineWorkspacePath, NoDataHome) {
  TempHome home;
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(outcome(confine("chat/a.md")), "Invalid request: no local data directory on this system");
  // The path text is judged first.
  EXPECT_EQ(outcome(confine(" ")), "Invalid request: a file path is required");
}

// Later calls in one process only look at the folder; one that has gone away
// meanwhile (alone or with the whole data folder) is made again, and a file in
// its place is still refused.
TEST(WorkspaceRoot, RemadeWhenDeletedBetweenCalls) {
  TempHome home;
  const fs::path root = home.app_data() / "workspaces";
  ASSERT_TRUE(workspace_root().ok());
  ASSERT_TRUE(fs::is_directory(root));
  fs::remove_all(root);
  ASSERT_EQ(workspace_root().value(), root);
  EXPECT_TRUE(fs::is_directory(root));
  fs::remove_all(home.app_data());
  ASSERT_TRUE(workspace_root().ok());
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(fs::status(home.app_data()).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove_all(root);
  std::ofstream(root) << "x";
  EXPECT_EQ(outcome(workspace_root()), "Invalid request: could not create the workspace directory: Not a directory (os error 20)");
}

TEST(GetWorkspaceRoot, ThroughTheRouter) {
  TempHome home;
  const fs::path root = home.app_data() / "workspaces";
  auto result = run_invoke("get_workspace_root");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, json(root.string()).dump());
  EXPECT_TRUE(fs::is_directory(root));
  auto info = json::parse(run_invoke("get_system_info").out);
  EXPECT_EQ(info["workspace_root"], root.string());

  auto none = run_invoke("get_workspace_root", std::nullopt, {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "Invalid request: no local data directory on this system");

  std::ofstream(home.home() / "a-file") << "x";
  auto blocked = run_invoke("get_workspace_root", std::nullopt, {{"XDG_DATA_HOME", (home.home() / "a-file").string()}});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.out, "Invalid request: could not create the workspace directory: Not a directory (os error 20)");
}

}  // namespace
}  // namespace orvane::safety
