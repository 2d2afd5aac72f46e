// export_workspace against zlib: the command packs a workspace of a few
// thousand generated source files (walk, streamed reads, Deflate level 6, the
// archive written to disk) and the baseline compresses the same bytes, already
// in memory, with zlib's raw Deflate at level 6 into a reused buffer, file by
// file. The arms alternate within every round (and swap which goes first), so
// both see the same machine load. Prints min and median of each arm, the time
// ratio, and the sizes: the whole archive and its compressed payload alone
// against the baseline's output.
//
// Build it Release: cmake -DCMAKE_BUILD_TYPE=Release, then run build/export_bench.
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/workspace_export.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 3000;
constexpr int kRounds = 7;

// Source-like text: indented lines of keywords, identifiers and numbers.
std::string source_file(std::mt19937& random, size_t size) {
  static const char* kWords[] = {"const",  "return", "if",    "for",   "while", "function", "let",   "import",
                                 "export", "class",  "value", "index", "count", "result",   "state", "props",
                                 "=",      "==",     "+",     "(",     ")",     "{",        "}",     ";"};
  std::string text;
  while (text.size() < size) {
    text.append(2 * (random() % 5), ' ');
    const int words = 3 + static_cast<int>(random() % 9);
    for (int i = 0; i < words; ++i) {
      if (random() % 7 == 0) {
        text += "item" + std::to_string(random() % 5000);
      } else {
        text += kWords[random() % std::size(kWords)];
      }
      text += ' ';
    }
    text += '\n';
  }
  text.resize(size);
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// zlib's raw Deflate at level 6 over each file; answers the total compressed size.
uint64_t zlib_level6(const std::vector<std::string>& files, std::vector<unsigned char>& out) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  uint64_t total = 0;
  for (const auto& file : files) {
    deflateReset(&stream);
    const uLong bound = deflateBound(&stream, file.size());
    if (out.size() < bound) out.resize(bound);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    stream.avail_in = static_cast<uInt>(file.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    total += stream.total_out;
  }
  deflateEnd(&stream);
  return total;
}

// The sum of the entries' compressed sizes, from the archive's central directory.
uint64_t payload_of(const fs::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le = [&](size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
  };
  const size_t end = bytes.size() - 22;
  size_t at = le(end + 16, 4);
  uint64_t total = 0;
  for (uint64_t i = 0, n = le(end + 10, 2); i < n; ++i) {
    total += le(at + 20, 4);
    at += 46 + le(at + 28, 2) + le(at + 30, 2) + le(at + 32, 2);
  }
  return total;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "orvane-export-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  const fs::path workspace = home / "data" / "OrvaneBot" / "workspaces" / "chat-bench";
  fs::create_directories(home / "Desktop");

  std::mt19937 random(7);
  std::vector<std::string> files;
  uint64_t raw = 0;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(source_file(random, 1000 + random() % 30000));
    raw += files.back().size();
    const fs::path path = workspace / ("pkg" + std::to_string(i / 50)) / ("file" + std::to_string(i) + ".ts");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << files.back();
  }

  std::vector<unsigned char> out;
  std::vector<double> export_times, zlib_times;
  uint64_t zlib_size = 0;
  const std::string destination = "~/Desktop/bench.zip";
  for (int round = 0; round < kRounds; ++round) {
    for (int arm = 0; arm < 2; ++arm) {
      if ((arm + round) % 2 == 0) {
        auto start = Clock::now();
        auto reply = orvane::commands::export_workspace("bench", destination, destination);
        export_times.push_back(seconds_since(start));
        if (!reply.ok() || (*reply)["files"] != kFiles) throw std::runtime_error("export failed");
      } else {
        auto start = Clock::now();
        zlib_size = zlib_level6(files, out);
        zlib_times.push_back(seconds_since(start));
      }
    }
  }
  const fs::path archive = home / "Desktop" / "bench.zip";
  const uint64_t archive_size = fs::file_size(archive);
  const uint64_t payload = payload_of(archive);

  std::printf("%d files, %.1f MiB of source, %d interleaved rounds\n", kFiles, static_cast<double>(raw) / (1 << 20), kRounds);
  std::printf("export_workspace   min %.3f s  median %.3f s\n", *std::min_element(export_times.begin(), export_times.end()),
              median(export_times));
  std::printf("zlib level 6       min %.3f s  median %.3f s\n", *std::min_element(zlib_times.begin(), zlib_times.end()),
              median(zlib_times));
  std::printf("time ratio         min %.3f  median %.3f   (goal <= 1.2)\n",
              *std::min_element(export_times.begin(), export_times.end()) /
                  *std::min_element(zlib_times.begin(), zlib_times.end()),
              median(export_times) / median(zlib_times));
  std::printf("size: archive %llu B, payload %llu B, zlib %llu B\n", static_cast<unsigned long long>(archive_size),
              static_cast<unsigned long long>(payload), static_cast<unsigned long long>(zlib_size));
  std::printf("size ratio         archive %.4f  payload %.4f   (goal <= 1.02)\n",
              static_cast<double>(archive_size) / static_cast<double>(zlib_size),
              static_cast<double>(payload) / static_cast<double>(zlib_size));
  fs::remove_all(home);
  return 0;
}
