// The lexical path rules shared by the workspace and user-area rules:
// normalising, whole-component containment, credential components, and
// following links up to the nearest existing ancestor.
#include "safety/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcomes.h"
#include "support/test_env.h"

namespace orvane::safety {
namespace {
namespace fs = std::filesystem;
using namespace std::string_literals;
using orvane::testing::TempHome;
using orvane::testing::outcome;

std::string upward(const std::string& path) {
  return "Refused: agent file access is limited to the project workspace ('" + path + "' traverses upward)";
}

TEST(NormalizePathLexically, RebuildsFromComponents) {
  struct Case {
    std::string path, expected;
  };
  const std::vector<Case> cases = {
      {"/a//b/./c/", "-> /a/b/c"},
      {"a/./b", "-> a/b"},
      {"./a", "-> a"},
      {".", "-> "},
      {"", "-> "},
      {"/", "-> /"},
      {"//x", "-> /x"},
      {"...", "-> ..."},
      {"a/..b/c..", "-> a/..b/c.."},
      {"a/../b", upward("a/../b")},
      {"..", upward("..")},
      {"/x/y/..", upward("/x/y/..")},
      // On Linux a backslash is part of a name, so these are single components.
      {"a\\..\\b", "-> a\\..\\b"},
      {"C:\\Windows", "-> C:\\Windows"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(normalize_path_lexically(c.path)), c.expected) << c.path;
  EXPECT_EQ(rebuild_path("/a//b/./../c/").string(), "/a/b/../c");
}

TEST(LiesUnder, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"/home/u", "/home/u", true},        {"/home/u/a", "/home/u", true},
      {"/home/u/a/", "/home/u/", true},    {"/home//u/./a", "/home/u", true},
      {"/home/u2", "/home/u", false},      {"/home/u2/a", "/home/u", false},
      {"/home", "/home/u", false},         {"/ws/workspaces2/a", "/ws/workspaces", false},
      {"/Home/u", "/home/u", false},       {"a/b", "a", true},
      {"/a", "a", false},                  {"/anything", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_under(c.path, c.folder), c.expected) << c.path << " under " << c.folder;
}

TEST(FindCredentialComponent, AnyLetterCaseFirstMatch) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/home/u/.ssh/id_rsa", ".ssh"},
      {"/home/u/.SSH", ".ssh"},
      {".Aws/config", ".aws"},
      {"a/.gnupg", ".gnupg"},
      {"a/.KUBE/config", ".kube"},
      {"a/.docker/config.json", ".docker"},
      {"a/.npmrc", ".npmrc"},
      {"a/.NetRC", ".netrc"},
      {"Library/Keychains/login", "keychains"},
      {"x/Credentials", "credentials"},
      {"/a/.aws/.ssh", ".aws"},
      // A component that is not UTF-8 is skipped, not a stop.
      {"a/\xff\xfe/.kube", ".kube"},
      // Full Unicode lower-casing (the Kelvin sign).
      {"a/.\u212Aube", ".kube"},
      {"a/.ssh2/x", std::nullopt},
      {"a/my.ssh", std::nullopt},
      {"credentials.json", std::nullopt},
      {"C:\\Users\\u\\.ssh", std::nullopt},  // one component on Linux
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_credential_component(c.path), c.expected) << c.path;
}

TEST(TakePathText, TrimsAndRefuses) {
  EXPECT_EQ(*take_path_text("\u3000 a b\t\n"), "a b");
  EXPECT_EQ(take_path_text(" \u2028 ").error().message, "Invalid request: a file path is required");
  EXPECT_EQ(take_path_text("a\0b"s).error().message, "Invalid request: file paths cannot contain null bytes");
}

TEST(ResolveThroughLinks, FollowsLinksUpToTheNearestExistingAncestor) {
  TempHome home;
  const fs::path h = fs::canonical(home.home());
  fs::create_directories(h / "real" / "sub");
  fs::create_directory_symlink(h / "real", h / "abs-link");
  fs::create_directory_symlink("real/sub", h / "rel-link");
  fs::create_directory_symlink("..", h / "real" / "sub" / "up-link");  // leads to h/real
  fs::create_symlink(h / "nowhere" / "file", h / "dangling");
  fs::create_symlink("chain-b", h / "chain-a");
  fs::create_symlink("abs-link", h / "chain-b");
  fs::create_symlink("loop", h / "loop");

  struct Case {
    fs::path path;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {h / "real" / "sub", h / "real" / "sub"},
      {h / "real" / "new" / "deeper.txt", h / "real" / "new" / "deeper.txt"},
      {h / "abs-link" / "sub" / "new.txt", h / "real" / "sub" / "new.txt"},
      {h / "rel-link" / "x", h / "real" / "sub" / "x"},
      {h / "rel-link" / "up-link" / "sub", h / "real" / "sub"},
      // ".." after a link steps out of the link's target, not out of the link's folder.
      {h / "rel-link" / ".." / "x", h / "real" / "x"},
      {h / "dangling", h / "nowhere" / "file"},
      {h / "dangling" / "a" / "b", h / "nowhere" / "file" / "a" / "b"},
      {h / "chain-a" / "sub", h / "real" / "sub"},
      {h / "loop", std::nullopt},
      {h / "loop" / "x", std::nullopt},
  };
  auto text = [](const std::optional<fs::path>& p) { return p ? std::optional<std::string>(p->string()) : std::nullopt; };
  for (const auto& c : cases) EXPECT_EQ(text(resolve_through_links(c.path)), text(c.expected)) << c.path.string();
}

}  // namespace
}  // namespace orvane::safety
