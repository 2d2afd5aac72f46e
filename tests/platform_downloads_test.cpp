// Destinations of the files the page saves: one plain name from whatever the
// page suggested, and a numbered name beside every file (or link) already there.
#include <gtest/gtest.h>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/utf8_text.h"
#include "platform/downloads.h"
#include "support/test_env.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;

TEST(Downloads, SuggestedNamesBecomeOnePlainComponent) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"orvane-diagnostics-1700000000000.json", "orvane-diagnostics-1700000000000.json"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"dir/sub/report.pdf", "report.pdf"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"a\nb\tc\x7f.txt", "abc.txt"},
      {"back\\slash.txt", "back\\slash.txt"},
      {"Grüße.txt", "Grüße.txt"},
      // Marks that turn the text around: "\u202Efdp.exe" shows as "exe.pdf".
      {"\u202Efdp.exe", "fdp.exe"},
      {"a\u200Eb\u200Fc\u061Cd\u202Ae\u202Bf\u202Cg\u202Dh\u2066i\u2067j\u2068k\u2069.txt", "abcdefghijk.txt"},
      {"\u202E", "download"},
      // Blank names get the fallback; white space around a name goes.
      {"   ", "download"},
      {"\u3000\u00A0\t", "download"},
      {" . ", "download"},
      {"  report.pdf\u00A0", "report.pdf"},
      {" .hidden", "hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, LongNamesAreCutInTheStemWithoutSplittingACharacter) {
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "é";  // 300 bytes
  struct Case {
    std::string suggested;
    std::string ending;  // what the cut name must end in
  };
  const std::vector<Case> cases = {
      {stem, ""},
      {std::string(300, 'a') + ".pdf", ".pdf"},
      {stem + ".tar.gz", ".gz"},
      {"a." + std::string(300, 'x'), ""},  // no extension worth keeping: cut as it comes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested.substr(0, 12) + "…" + c.ending);
    std::string safe = safe_download_name(c.suggested);
    EXPECT_LE(safe.size(), 200u);
    EXPECT_GE(safe.size(), 190u);
    EXPECT_TRUE(is_valid_utf8(safe)) << safe;
    EXPECT_EQ(safe.substr(safe.size() - c.ending.size()), c.ending);
    const std::string kept = safe.substr(0, safe.size() - c.ending.size());
    EXPECT_EQ(kept, c.suggested.substr(0, kept.size()));
  }
}

TEST(Downloads, ExistingFilesAndLinksAreNeverChosen) {
  testing::TempHome dir;
  const fs::path folder = dir.home();
  EXPECT_EQ(unique_download_path(folder, "report.json"), folder / "report.json");

  std::ofstream(folder / "report.json") << "old";
  EXPECT_EQ(unique_download_path(folder, "report.json"), folder / "report (1).json");

  // A dangling link is taken too: writing through it would create its target.
  fs::create_symlink(folder / "nowhere", folder / "report (1).json");
  fs::create_directory(folder / "report (2).json");
  EXPECT_EQ(unique_download_path(folder, "report.json"), folder / "report (3).json");

  std::ofstream(folder / "notes") << "old";
  EXPECT_EQ(unique_download_path(folder, "notes"), folder / "notes (1)");
  std::ofstream(folder / "archive.tar.gz") << "old";
  EXPECT_EQ(unique_download_path(folder, "archive.tar.gz"), folder / "archive.tar (1).gz");
  std::ifstream kept(folder / "report.json");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "old");
}

TEST(Downloads, TheFolderIsTheProfilesDownloadsCreatedOnDemand) {
  testing::TempHome dir;
  auto folder = ensure_downloads_dir();
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(folder.value(), dir.home() / "Downloads");
  EXPECT_TRUE(fs::is_directory(dir.home() / "Downloads"));

  // TempHome puts HOME back afterwards.
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(ensure_downloads_dir().ok());
}

}  // namespace
}  // namespace orvane::platform
