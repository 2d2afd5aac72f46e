// The recursive folder size over the file seam: what it counts, the links it
// never follows, and sizes the real disk cannot hold.
#include "platform/directory_size.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/fake/forwarding_file_system.h"
#include "support/test_env.h"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DirectorySize, SumsWhatLiesBelowWithoutFollowingLinks) {
  testing::TempHome home;
  const fs::path root = home.home() / "tree";
  write_file(root / "a.bin", std::string(1000, 'a'));
  write_file(root / "sub" / "b.bin", std::string(234, 'b'));
  write_file(root / "sub" / "deeper" / "c.bin", std::string(5, 'c'));
  fs::create_directories(root / "empty");
  write_file(home.home() / "outside" / "big.bin", std::string(100000, 'x'));
  fs::create_symlink(home.home() / "outside", root / "link-to-folder");
  fs::create_symlink(home.home() / "outside" / "big.bin", root / "link-to-file");
  // A link's own size is the length of the path it holds.
  const uint64_t links = (home.home() / "outside").string().size() + (home.home() / "outside" / "big.bin").string().size();
  EXPECT_EQ(directory_size_bytes(system_file_system(), root), 1000u + 234u + 5u + links);
  EXPECT_EQ(directory_size_bytes(system_file_system(), home.home() / "missing"), 0u);
  EXPECT_EQ(directory_size_bytes(system_file_system(), root / "a.bin"), 0u);
}

// Sizes the real disk cannot hold: the real folders, listed with made-up sizes.
class HugeFiles final : public fake::ForwardingFileSystem {
 public:
  Result<Listing> list_directory(const Handle& folder) override {
    auto where = real_location(folder);
    if (!where.ok()) return where.error();
    if (where->filename() == "unreadable") return make_error("Permission denied");
    Listing listing;
    if (where->filename() != "huge" && where->filename() != "small") return listing;
    if (where->filename() == "huge") listing.entries.push_back({"one", true, false, UINT64_MAX - 5});
    listing.entries.insert(listing.entries.end(), {{"two", true, false, 10},
                                                   {"no-metadata", false, false, 999},
                                                   {"unreadable", true, true, 4096}});
    return listing;
  }
};

TEST(DirectorySize, SaturatesAndSkipsWhatCannotBeRead) {
  testing::TempHome home;
  fs::create_directories(home.home() / "huge" / "unreadable");
  fs::create_directories(home.home() / "small" / "unreadable");
  HugeFiles files;
  EXPECT_EQ(directory_size_bytes(files, home.home() / "huge"), UINT64_MAX);
  // Without the huge file only the readable sized entry counts.
  EXPECT_EQ(directory_size_bytes(files, home.home() / "small"), 10u);
}

}  // namespace
}  // namespace orvane::platform
