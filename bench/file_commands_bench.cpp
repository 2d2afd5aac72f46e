// The file commands in a long-used install: read_file of a 240-byte file,
// list_directory of a small folder and write_file_content of 240 bytes through
// the router (run in place, as its blocking pool runs them), with the web
// view's storage holding 0, 2,000, 20,000 and 80,000 files. Each size has a
// throw-away home of its own; every round runs each arm once, in a rotating
// order, switching homes between arms. Floor: open/read/close of the same file.
// Goal: each command at 80,000 stored files ≤ 2× its cost with none.
//   build-rel/file_commands_bench [rounds]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "compare_arms.h"
#include "router/router.h"
#include "temp_home.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;

const std::string kContent(240, 'a');

// A home whose web view storage holds `stored` files, a hundred to a folder as
// WebKit's caches and databases spread them, and one conversation folder.
class StorageHome {
 public:
  explicit StorageHome(int stored) : stored_(stored) {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    const fs::path app = home_ / "data" / "OrvaneBot";
    for (int i = 0; i < stored; ++i) {
      const fs::path folder = app / "webview" / "storage" / ("d" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(folder);
      std::ofstream(folder / ("f" + std::to_string(i)), std::ios::binary) << "x";
    }
    fs::create_directories(workspace());
    std::ofstream(workspace() / "small.txt", std::ios::binary) << kContent;
    for (int i = 0; i < 10; ++i) std::ofstream(workspace() / ("n" + std::to_string(i)), std::ios::binary) << "n";
    // The key store and database files exist in a used install.
    std::ofstream(app / "credentials.json") << "{}";
    fs::create_directories(app / "database");
    std::ofstream(app / "database" / "orvane.db") << "";
  }
  ~StorageHome() {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  void use() const {
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  }
  fs::path workspace() const { return home_ / "data" / "OrvaneBot" / "workspaces" / "chat-bench"; }
  int stored() const { return stored_; }

 private:
  fs::path home_;
  int stored_;
};

void expect(const Reply& reply, const char* what) {
  if (!reply.ok()) throw std::runtime_error(std::string(what) + " failed: " + reply.error().message);
}

void bare_read(const fs::path& path) {
  char buffer[512];
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::read(fd, buffer, sizeof buffer) != static_cast<ssize_t>(kContent.size())) {
    throw std::runtime_error("bare read failed");
  }
  ::close(fd);
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  try {
    const Router router(app::command_table(app::system_seams()));
    std::vector<std::unique_ptr<StorageHome>> homes;
    for (int stored : {0, 2'000, 20'000, 80'000}) homes.push_back(std::make_unique<StorageHome>(stored));
    struct Command {
      const char* name;
      const char* key;
      json args;
    };
    const std::vector<Command> commands = {
        {"read_file", "read", {{"path", "chat-bench/small.txt"}}},
        {"list_directory", "list", {{"path", "chat-bench"}}},
        {"write_file_content", "write", {{"path", "chat-bench/out.txt"}, {"content", kContent}}},
    };
    for (const auto& command : commands) {
      std::vector<bench::Arm> arms;
      const StorageHome& empty = *homes.front();
      arms.push_back({"floor: open/read/close of 240 B", [&] { bare_read(empty.workspace() / "small.txt"); }});
      for (const auto& home : homes) {
        const StorageHome* at = home.get();
        arms.push_back({std::string(command.name) + ", " + std::to_string(at->stored()) + " stored files", [&, at] {
                          at->use();
                          expect(router.invoke_inline(command.name, command.args), command.name);
                        }});
      }
      const auto figures =
          bench::compare(std::string(command.name) + " against the web view's storage size", rounds, arms);
      const bench::Stats& none = figures[1];
      const bench::Stats& most = figures.back();
      std::printf("  80,000 stored files against none: min %.2fx median %.2fx (goal <= 2x)\n", most.min / none.min,
                  most.median / none.median);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
