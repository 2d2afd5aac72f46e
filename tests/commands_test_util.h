// Helpers shared by the shell and file command tests: calls through the real
// router (orvane-invoke), the answers and sentences of tables of cases (support/outcomes.h), fixture files,
// and a snapshot of a folder tree to show that a refused call changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "router/router.h"
#include "support/outcomes.h"
#include "support/test_env.h"

namespace orvane::testing {

/// One command through orvane-invoke.
inline InvokeResult call(const std::string& name, const json& args) { return run_invoke(name, args.dump()); }

/// The reply of a call that must succeed.
inline json reply_of(const InvokeResult& result) {
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  if (result.exit_code != 0) return json();
  return json::parse(result.out);
}



inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  std::array<char, 65536> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    bytes.append(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  return bytes;
}

/// Every entry below `root` (links not followed) with its kind and content.
inline std::map<std::string, std::string> disk_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    std::string what = fs::is_symlink(status)     ? "link " + fs::read_symlink(it->path()).string()
                       : fs::is_directory(status) ? "folder"
                                                  : "file " + read_bytes(it->path());
    entries[it->path().string()] = what;
  }
  return entries;
}

}  // namespace orvane::testing
