// export_workspace against zlib: the command packs a workspace of a few
// thousand generated source files (walk, streamed reads, Deflate level 6, the
// archive written to disk) and two baselines compress the same bytes, already
// in memory, with zlib's raw Deflate at level 6 into a reused buffer: file by
// file (what a zip must do, each entry decodable alone), and as one stream
// over all files in a row (matches may reach across files). The arms rotate
// within every round, so all see the same machine load. Prints min and median
// of each arm, the time ratios, and the sizes: the whole archive and its
// compressed payload alone against each baseline, and the archive's header
// bytes against the least the zip format allows for these names.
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

#include "app/system_seams.h"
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

// zlib's raw Deflate at level 6 over all files as one stream; answers the compressed size.
uint64_t zlib_level6_one_stream(const std::vector<std::string>& files, std::vector<unsigned char>& out) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  if (out.size() < (1u << 20)) out.resize(1u << 20);
  uint64_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(files[i].data()));
    stream.avail_in = static_cast<uInt>(files[i].size());
    const int flush = i + 1 == files.size() ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) throw std::runtime_error("deflate");
      total += out.size() - stream.avail_out;
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }
  deflateEnd(&stream);
  return total;
}

// What the archive's central directory says about its entries.
struct ArchiveLayout {
  uint64_t payload = 0;        // the entries' compressed sizes
  uint64_t names = 0;          // the entries' name bytes (each stored twice)
  uint64_t extras = 0;         // extra fields and comments, local and central
  uint64_t descriptors = 0;    // entries followed by a data descriptor (flag bit 3)
  uint64_t entries = 0;
};

// The least a classic zip can spend on headers: per entry a local header (30)
// and a central record (46), each with the name, then the end record (22).
uint64_t minimum_headers(const ArchiveLayout& layout) { return 76 * layout.entries + 2 * layout.names + 22; }

// The sum of the entries' compressed sizes, from the archive's central directory.
ArchiveLayout layout_of(const fs::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le = [&](size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
  };
  const size_t end = bytes.size() - 22;
  size_t at = le(end + 16, 4);
  ArchiveLayout layout;
  layout.entries = le(end + 10, 2);
  layout.extras = le(end + 20, 2);  // archive comment
  for (uint64_t i = 0; i < layout.entries; ++i) {
    const uint64_t name = le(at + 28, 2);
    const size_t local = le(at + 42, 4);
    layout.payload += le(at + 20, 4);
    layout.names += name;
    layout.extras += le(at + 30, 2) + le(at + 32, 2) + le(local + 28, 2);
    if (le(at + 8, 2) & 0x8) ++layout.descriptors;
    at += 46 + name + le(at + 30, 2) + le(at + 32, 2);
  }
  return layout;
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
  std::vector<double> export_times, zlib_times, stream_times;
  uint64_t zlib_size = 0, stream_size = 0;
  const std::string destination = "~/Desktop/bench.zip";
  for (int round = 0; round < kRounds; ++round) {
    for (int arm = 0; arm < 3; ++arm) {
      const auto start = Clock::now();
      switch ((arm + round) % 3) {
        case 0: {
          auto reply = orvane::commands::export_workspace(orvane::app::system_seams(), "bench", destination, destination);
          export_times.push_back(seconds_since(start));
          if (!reply.ok() || (*reply)["files"] != kFiles) throw std::runtime_error("export failed");
          break;
        }
        case 1:
          zlib_size = zlib_level6(files, out);
          zlib_times.push_back(seconds_since(start));
          break;
        default:
          stream_size = zlib_level6_one_stream(files, out);
          stream_times.push_back(seconds_since(start));
          break;
      }
    }
  }
  const fs::path archive = home / "Desktop" / "bench.zip";
  const uint64_t archive_size = fs::file_size(archive);
  const ArchiveLayout layout = layout_of(archive);
  const uint64_t payload = layout.payload;
  const auto min_of = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };

  std::printf("%d files, %.1f MiB of source, %d interleaved rounds\n", kFiles, static_cast<double>(raw) / (1 << 20), kRounds);
  std::printf("export_workspace      min %.3f s  median %.3f s\n", min_of(export_times), median(export_times));
  std::printf("zlib 6, per file      min %.3f s  median %.3f s\n", min_of(zlib_times), median(zlib_times));
  std::printf("zlib 6, one stream    min %.3f s  median %.3f s\n", min_of(stream_times), median(stream_times));
  std::printf("time ratio, per file    min %.3f  median %.3f   (goal <= 1.2)\n", min_of(export_times) / min_of(zlib_times),
              median(export_times) / median(zlib_times));
  std::printf("time ratio, one stream  min %.3f  median %.3f\n", min_of(export_times) / min_of(stream_times),
              median(export_times) / median(stream_times));
  const auto ratio = [](uint64_t a, uint64_t b) { return static_cast<double>(a) / static_cast<double>(b); };
  std::printf("size: archive %llu B, payload %llu B, zlib per file %llu B, zlib one stream %llu B\n",
              static_cast<unsigned long long>(archive_size), static_cast<unsigned long long>(payload),
              static_cast<unsigned long long>(zlib_size), static_cast<unsigned long long>(stream_size));
  std::printf("size ratio, per file    archive %.4f  payload %.4f   (goal <= 1.02)\n", ratio(archive_size, zlib_size),
              ratio(payload, zlib_size));
  std::printf("size ratio, one stream  archive %.4f  payload %.4f\n", ratio(archive_size, stream_size),
              ratio(payload, stream_size));
  std::printf("headers: %llu B over %llu entries; the format's least for these names %llu B; "
              "extra fields %llu B; data descriptors %llu\n",
              static_cast<unsigned long long>(archive_size - payload), static_cast<unsigned long long>(layout.entries),
              static_cast<unsigned long long>(minimum_headers(layout)), static_cast<unsigned long long>(layout.extras),
              static_cast<unsigned long long>(layout.descriptors));
  fs::remove_all(home);
  return 0;
}
