// Helpers shared by the key-store and session tests: calling a command through
// orvane-invoke with JSON arguments, and reading, writing and inspecting the
// store files the commands leave behind.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/test_env.h"

namespace orvane::testing {

using ojson = nlohmann::ordered_json;
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

/// Runs one command with `args` serialised as its JSON argument object.
inline InvokeResult call(const std::string& name, const ojson& args = ojson::object(), const EnvOverrides& env = {}) {
  return run_invoke(name, args.dump(), env);
}

/// The reply of a call that must succeed.
inline ojson reply_of(const InvokeResult& result) {
  EXPECT_EQ(result.exit_code, 0) << result.out << "\n" << result.err;
  auto parsed = ojson::parse(result.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << result.out;
  return parsed;
}

/// The whole content of `path` ("" when it cannot be opened).
inline std::string read_bytes(const std::filesystem::path& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

/// Writes `bytes` to `path` (creating folders) and gives it `mode`.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

/// Permission bits of `path` (lstat), or -1 when it is missing.
inline int mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

/// UTF-8 of one code point.
inline std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

/// Sets the process umask (inherited by spawned commands) for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

/// A log line of `level` ("ERROR", "WARN") under the credentials target carrying `message`.
inline bool logged(const std::string& err, const std::string& level, const std::string& message) {
  return err.find(level + " orvane_desktop::credentials] " + message) != std::string::npos;
}

}  // namespace orvane::testing
