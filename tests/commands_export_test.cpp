// export_workspace through the real router, archives checked by unzip and
// zipinfo and by reading their central directory: the entry settings, the
// top-level skip list, the file limit at its boundary, names that would escape
// on unpacking or collide, links out of the workspace or to nothing (passed
// over and counted) and link cycles, the archive never packed into itself,
// files too large for the classic format, a missing Desktop made.
// A failure part-way leaves the destination as it was. Write and read failures
// the real disk will not produce on demand come from a wrapped file seam.
#include "commands/workspace_export.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

#include "commands_test_util.h"
#include "platform/zip_writer.h"
#include "platform/fake/seams_of.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::call;
using testing::fill;
using testing::InvokeResult;
using testing::read_bytes;
using testing::reply_of;
using testing::run_program;
using testing::TempHome;
using testing::write_bytes;

// One central-directory record, as an unpacker sees it.
struct ZipRecord {
  // Entry name exactly as stored in the central directory, after the exporter has turned
  // backslashes into slashes and repaired invalid UTF-8.
  std::string name;
  // Version-made-by field: its high byte is the host system, and the export tests expect 3 (Unix)
  // there.
  uint16_t made_by = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  // Time and date read together as one 32-bit value, so two records can be compared, or checked
  // against a dos_date_time_utc result, in a single comparison.
  uint32_t dos_time = 0;
  // External attributes: for a Unix host the upper 16 bits carry the file's st_mode, which the
  // tests compare with 0100644.
  uint32_t external = 0;
};

// Reads a little-endian unsigned value of `width` bytes from `at`, starting with the last byte.
// For example, the bytes 0x50 0x4b with width 2 give 0x4b50. bytes.at throws if the archive is cut
// short, so a truncated file fails the test rather than reading past the end.
uint32_t le(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// The central directory of a classic archive, read from its end record.
std::vector<ZipRecord> central_directory(const fs::path& archive) {
  const std::string bytes = read_bytes(archive);
  EXPECT_GE(bytes.size(), 22u);
  if (bytes.size() < 22) return {};
  // The end record is assumed to be the last 22 bytes. An archive carrying a comment would fail
  // the signature check on the next line.
  const size_t end = bytes.size() - 22;  // no archive comment
  // End-of-central-directory signature of the ZIP format.
  EXPECT_EQ(le(bytes, end, 4), 0x06054b50u);
  // Total entry count at offset 10. Offset 16 holds where the central directory starts.
  const uint32_t entries = le(bytes, end + 10, 2);
  size_t at = le(bytes, end + 16, 4);
  std::vector<ZipRecord> records;
  for (uint32_t i = 0; i < entries; ++i) {
    // Central-directory file-header signature. If it fails, the offsets read below are garbage.
    EXPECT_EQ(le(bytes, at, 4), 0x02014b50u);
    ZipRecord record;
    record.made_by = static_cast<uint16_t>(le(bytes, at + 4, 2));
    record.flags = static_cast<uint16_t>(le(bytes, at + 8, 2));
    record.method = static_cast<uint16_t>(le(bytes, at + 10, 2));
    record.dos_time = le(bytes, at + 12, 4);
    // The three variable lengths that follow the fixed 46-byte header. All three are summed to
    // step to the next record.
    const uint32_t name_size = le(bytes, at + 28, 2), extra = le(bytes, at + 30, 2), comment = le(bytes, at + 32, 2);
    record.external = le(bytes, at + 38, 4);
    record.name = bytes.substr(at + 46, name_size);
    records.push_back(record);
    at += 46 + name_size + extra + comment;
  }
  return records;
}

// A set, so these comparisons ignore the order in which the exporter walked the tree.
std::set<std::string> names_in(const fs::path& archive) {
  std::set<std::string> names;
  for (const auto& record : central_directory(archive)) names.insert(record.name);
  return names;
}

// unzip's own integrity test of every entry.
void expect_sound(const fs::path& archive) {
  auto tested = run_program({"/usr/bin/unzip", "-t", archive.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
  // unzip can exit with 0 and still print warnings, so the summary line is checked as well.
  EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;
}

std::string unpacked(const fs::path& archive, const std::string& name) {
  // unzip -p writes that one entry's bytes to stdout, so the comparison checks the content after
  // decompression.
  auto piped = run_program({"/usr/bin/unzip", "-p", archive.string(), name});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  return piped.out;
}

struct Workspace {
  TempHome home;
  // "chat-abc" is what workspace_folder_name gives for the id "abc", which export_to sends.
  fs::path folder = home.app_data() / "workspaces" / "chat-abc";
  fs::path desktop = home.home() / "Desktop";
  Workspace() {
    fs::create_directories(folder);
    // The Desktop is created so that only the tests that remove it exercise the path that makes a
    // missing area folder.
    fs::create_directories(desktop);
  }
  // write_bytes is expected to create the parent folders, because names such as
  // "node_modules/x/index.js" are written without making folders first.
  void file(const std::string& relative, const std::string& bytes = "x") { write_bytes(folder / relative, bytes); }
  fs::path archive(const std::string& name = "site.zip") const { return desktop / name; }
};

InvokeResult export_call(const std::string& id, const std::string& destination, const std::string& token) {
  json args = {{"conversationId", id}, {"destination", destination}, {"consentToken", token}};
  return call("export_workspace", args);
}
// The destination doubles as the consent token, so the approved path always matches the written
// one. The mismatch refusal is tested through export_call.
InvokeResult export_to(const std::string& destination) { return export_call("abc", destination, destination); }

// ---------------------------------------------------------------------------
// Archives written

TEST(ExportWorkspace, PacksTheTreeWithTheFixedEntrySettings) {
  Workspace ws;
  ws.file("index.html", "<h1>hi</h1>\n");
  // The exporter turns the backslash into '/', so this file is expected in the archive as
  // "src/app.js".
  ws.file("src\\app.js", "console.log(1);");  // a backslash is a name character here
  ws.file("node_modules/x/index.js");
  ws.file(".git/config");
  ws.file("dist");  // a skipped name also when it is a file
  ws.file("lib/node_modules/x.js", "deep\n");
  ws.file("docs/caf\u00e9.md", std::string(100000, 'a'));
  ws.file("src/main/.next", "kept below the top level");
  // Four of the nine files are dropped, because their top-level names are skipped: node_modules,
  // .git, dist and .orvane-workspace. That leaves the five counted below.
  ws.file(".orvane-workspace", "conversation: abc\n");  // the page's marker, not the project's

  const auto before = std::chrono::system_clock::now();
  // An upper-case .ZIP is accepted, and the reply keeps the case as given.
  json reply = reply_of(export_to("~/Desktop/site.ZIP"));
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(reply, json({{"path", ws.archive("site.ZIP").string()},
                         {"files", 5},
                         {"skipped_links", 0},
                         {"skipped_special", 0},
                         {"skipped_special_names", json::array()}}));
  // nlohmann json equality ignores key order, so the first key is checked on its own.
  EXPECT_EQ(reply.begin().key(), "path");  // keys in order

  const fs::path archive = ws.archive("site.ZIP");
  expect_sound(archive);
  EXPECT_EQ(names_in(archive), (std::set<std::string>{"index.html", "src/app.js", "lib/node_modules/x.js",
                                                        "docs/caf\u00e9.md", "src/main/.next"}));
  EXPECT_EQ(unpacked(archive, "src/app.js"), "console.log(1);");
  EXPECT_EQ(unpacked(archive, "docs/caf\u00e9.md"), std::string(100000, 'a'));

  auto seconds = [](auto moment) { return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count(); };
  // DOS times have two-second resolution, so the window is widened by two seconds on each side of
  // the export.
  const uint32_t earliest = platform::dos_date_time_utc(seconds(before) - 2);
  const uint32_t latest = platform::dos_date_time_utc(seconds(after) + 2);
  const auto records = central_directory(archive);
  ASSERT_EQ(records.size(), 5u);
  for (const auto& record : records) {
    SCOPED_TRACE(record.name);
    EXPECT_EQ(record.method, 8);                  // Deflate
    EXPECT_EQ(record.made_by >> 8, 3);            // host Unix
    EXPECT_EQ(record.external >> 16, 0100644u);   // regular file, rw-r--r--
    // For Deflate, bits 1 and 2 of the flags give the compression option. Both clear means normal.
    EXPECT_EQ(record.flags & 0x0006, 0);          // level 6 is "normal"
    EXPECT_EQ(record.flags & 0x0001, 0);          // not encrypted
    // Bit 11 (the UTF-8 name flag) must be set only for the one non-ASCII name, not for the plain
    // ASCII ones.
    EXPECT_EQ((record.flags & 0x0800) != 0, record.name == "docs/caf\u00e9.md");
    // Every entry carries the same timestamp: the moment of the export, not each file's own mtime.
    EXPECT_EQ(record.dos_time, records.front().dos_time);
    EXPECT_GE(record.dos_time, earliest);
    EXPECT_LE(record.dos_time, latest);
  }
  auto listed = run_program({"/usr/bin/zipinfo", archive.string()});
  // zipinfo's listing shows the permissions, the made-by version 2.0 and the host unx. This
  // cross-checks the raw fields with an independent reader.
  EXPECT_NE(listed.out.find("-rw-r--r--  2.0 unx"), std::string::npos) << listed.out;
}

TEST(ExportWorkspace, EmptyWorkspaceGivesAnEmptyArchiveAndReplacesAnOldFile) {
  Workspace ws;
  // The old file is longer than the 22 bytes the new archive should be. A replacement that kept
  // its tail would fail the size check.
  write_bytes(ws.archive(), "an older file, longer than an empty archive is");
  EXPECT_EQ(reply_of(export_to("~/Desktop/site.zip"))["files"], 0);
  EXPECT_TRUE(central_directory(ws.archive()).empty());
  // An empty archive is nothing but the end record.
  EXPECT_EQ(fs::file_size(ws.archive()), 22u);
}

TEST(ExportWorkspace, RefusalsAnswerTheirSentenceAndWriteNothing) {
  struct Case {
    std::string id, destination, token, expected;
  };
  // "{home}" in an expected sentence is filled with the temporary home before comparing. Every
  // case must refuse with exit code 1 and leave the home tree unchanged.
  const std::vector<Case> cases = {
      {"abc", "~/Desktop/site.tar", "~/Desktop/site.tar",
       "'~/Desktop/site.tar' must end in .zip so the user can see what it is."},
      {"abc", " ~/Desktop/.zip ", "~/Desktop/.zip", "' ~/Desktop/.zip ' must end in .zip so the user can see what it is."},
      {"abc", "~/Desktop/site.zip", "~/Desktop/site.zip ",
       "Invalid request: the approved path does not match the path being written"},
      {"abc", "~/.ssh/site.zip", "~/.ssh/site.zip", "Refused: this path holds credentials and is off limits (.ssh)"},
      {"!!..//", "~/Desktop/site.zip", "~/Desktop/site.zip", "A conversation id is required to export a workspace."},
      {"never-made", "~/Desktop/site.zip", "~/Desktop/site.zip",
       "This conversation has no project workspace yet \u2014 write some files first."},
      {"abc", "~/Desktop/missing/site.zip", "~/Desktop/missing/site.zip",
       "Could not create '{home}/Desktop/missing/site.zip': No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination + " / " + c.id);
    Workspace ws;
    ws.file("a.txt");
    // The snapshot covers the whole home, not only the Desktop. A refusal may not create a file
    // anywhere under it, including under the app-data folder.
    const auto desktop_before = testing::disk_snapshot(ws.home.home());
    auto result = export_call(c.id, c.destination, c.token);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, fill(c.expected, {{"{home}", ws.home.home().string()}}));
    EXPECT_EQ(testing::disk_snapshot(ws.home.home()), desktop_before);
  }
}

TEST(ExportWorkspace, AMissingUserAreaFolderIsMade) {
  // Each area gets a fresh Workspace and has its folder removed before the export.
  for (const std::string area : {"Desktop", "Documents", "Downloads"}) {
    SCOPED_TRACE(area);
    Workspace ws;
    ws.file("a.txt");
    fs::remove_all(ws.home.home() / area);
    const std::string destination = "~/" + area + "/site.zip";
    json reply = reply_of(export_to(destination));
    EXPECT_EQ(reply["path"], (ws.home.home() / area / "site.zip").string());
    EXPECT_EQ(names_in(ws.home.home() / area / "site.zip"), std::set<std::string>{"a.txt"});
    // Only the area itself: a missing folder below it is still refused.
    auto deeper = export_to("~/" + area + "/missing/site.zip");
    EXPECT_EQ(deeper.out, "Could not create '" + (ws.home.home() / area / "missing/site.zip").string() +
                              "': No such file or directory");
  }
}

TEST(ExportWorkspace, ConversationIdIsSanitisedLikeThePageDoes) {
  // Only ASCII letters, digits, '_' and '-' survive, so the spaces, slashes, dots and both bytes
  // of the é are dropped. "chat-" is then prefixed.
  EXPECT_EQ(commands::workspace_folder_name("ab c/../d\u00e9_-9"), "chat-abcd_-9");
  // The kept part is cut to 64 characters before the prefix is added.
  EXPECT_EQ(commands::workspace_folder_name(std::string(70, 'x')), "chat-" + std::string(64, 'x'));
  // When nothing survives, the name is empty. The export command turns that into its "conversation
  // id is required" refusal.
  EXPECT_EQ(commands::workspace_folder_name(".. / !"), "");
  Workspace ws;
  ws.file("a.txt");
  // "a/b/c" sanitises to "abc", so it reaches the same workspace as "abc".
  EXPECT_EQ(reply_of(export_call("a/b/c", "~/Desktop/site.zip", "~/Desktop/site.zip"))["files"], 1);
  // Dashes are kept, so "a-b-c" names a different folder, one that was never made.
  EXPECT_EQ(export_call("a-b-c", "~/Desktop/site.zip", "~/Desktop/site.zip").out,
            "This conversation has no project workspace yet \u2014 write some files first.");
}

TEST(ExportWorkspace, FileLimitAtItsBoundary) {
  Workspace ws;
  // Exactly kExportFileLimit files. The expected count of 20000 pins the limit's value, and an
  // export at the limit still succeeds.
  for (size_t i = 0; i < commands::kExportFileLimit; ++i) {
    std::ofstream(ws.folder / ("f" + std::to_string(i) + ".txt")) << i;
  }
  EXPECT_EQ(reply_of(export_to("~/Desktop/site.zip"))["files"], 20000);
  expect_sound(ws.archive());

  // The archive from the successful export is kept, so the aborted export can be shown to have
  // left it byte for byte.
  const std::string earlier = read_bytes(ws.archive());
  ws.file("one-more.txt");
  auto result = export_to("~/Desktop/site.zip");
  EXPECT_EQ(result.out, "The workspace has more than 20000 files; export aborted.");
  EXPECT_TRUE(read_bytes(ws.archive()) == earlier) << "the earlier archive stays, and no part of the new one";
  // A single Desktop entry: the abort left no temporary file beside the archive.
  EXPECT_EQ(std::distance(fs::directory_iterator(ws.desktop), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------------------
// Hostile names, links and sizes

TEST(ExportWorkspace, NamesThatWouldEscapeOrCollideAreRefused) {
  struct Case {
    std::vector<std::string> files;
    std::string expected;
  };
  // The shared reason for every name that has an empty, "." or ".." part after backslashes become
  // '/'.
  const std::string leaves = "the name has an empty, \".\" or \"..\" part and would leave the folder it is unpacked into";
  // The quoted name in each message is the converted one. For example, "..\\evil.txt" is reported
  // as '../evil.txt'.
  const std::vector<Case> cases = {
      {{"..\\evil.txt"}, "Could not pack '../evil.txt' into the zip: " + leaves},
      {{"\\etc\\passwd"}, "Could not pack '/etc/passwd' into the zip: " + leaves},
      {{"a\\\\b.txt"}, "Could not pack 'a//b.txt' into the zip: " + leaves},
      {{"sub/.\\x"}, "Could not pack 'sub/./x' into the zip: " + leaves},
      {{"sub/x\\.."}, "Could not pack 'sub/x/..' into the zip: " + leaves},
      {{"trailing\\"}, "Could not pack 'trailing/' into the zip: " + leaves},
      {{"a/b", "a\\b"}, "Could not pack 'a/b' into the zip: an entry of that name is already in the archive"},
      {{"\xff.txt", "\xfe.txt"},
       "Could not pack '\xef\xbf\xbd.txt' into the zip: an entry of that name is already in the archive"},
      // A cut-off character is one invalid sequence: one replacement, as a lone bad byte gets.
      {{"\xe2\x82.txt", "\xff.txt"},
       "Could not pack '\xef\xbf\xbd.txt' into the zip: an entry of that name is already in the archive"},
  };
  // fine.txt is added to every case, so a refusal has to drop an otherwise good archive entirely,
  // not just one entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Workspace ws;
    ws.file("fine.txt");
    for (const auto& name : c.files) ws.file(name);
    auto result = export_to("~/Desktop/site.zip");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, c.expected);
    // No archive remains after any refusal, even though a valid entry had already been seen.
    EXPECT_FALSE(fs::exists(ws.archive()));
  }
  Workspace ws;  // a lone invalid name is packed with the replacement character
  ws.file("\xff.txt", "odd");
  EXPECT_EQ(reply_of(export_to("~/Desktop/site.zip"))["files"], 1);
  // Alone, the bad byte becomes the UTF-8 replacement character and is packed under that name.
  EXPECT_EQ(names_in(ws.archive()), std::set<std::string>{"\xef\xbf\xbd.txt"});
}

TEST(ExportWorkspace, LinksAreFollowedOnlyInsideAndCyclesEnd) {
  Workspace ws;
  const fs::path outside = ws.home.home() / "Documents" / "private";
  write_bytes(outside / "secret.txt", "secret");
  ws.file("real/a.txt", "a");
  ws.file("b.txt", "b");
  // Links to a folder and a file outside the workspace. Both are passed over and counted, and
  // their content must never appear.
  fs::create_directory_symlink(outside, ws.folder / "out-folder");
  fs::create_symlink(outside / "secret.txt", ws.folder / "out-file.txt");
  // Leads back into the workspace. The walk must end instead of recursing. It is neither packed
  // nor counted among the skipped links.
  fs::create_directory_symlink("..", ws.folder / "real" / "loop");       // back to the workspace
  fs::create_directory_symlink("../..", ws.folder / "real" / "up");      // the workspace root's parent
  // A file link inside the workspace is packed under the link's own name, with the target's bytes.
  fs::create_symlink("real/a.txt", ws.folder / "alias.txt");             // a file inside: packed
  fs::create_directory_symlink(ws.folder / "real", ws.folder / "again");  // a folder inside, walked once

  json reply = reply_of(export_to("~/Desktop/site.zip"));
  const auto names = names_in(ws.archive());
  // Three files: b.txt, alias.txt, and a.txt once. Because "real" and "again" resolve to the same
  // folder, that folder is walked once, and which name wins is not fixed.
  EXPECT_EQ(reply["files"], 3);
  EXPECT_EQ(reply["skipped_links"], 3);  // out-folder, out-file.txt, real/up
  EXPECT_TRUE(names.count("b.txt") && names.count("alias.txt"));
  EXPECT_EQ(names.count("real/a.txt") + names.count("again/a.txt"), 1u) << ::testing::PrintToString(names);
  for (const auto& name : names) EXPECT_EQ(name.find("secret"), std::string::npos) << name;
  EXPECT_EQ(unpacked(ws.archive(), "alias.txt"), "a");
  expect_sound(ws.archive());

  // Links that lead nowhere are passed over and counted the same way.
  fs::create_symlink("nowhere.txt", ws.folder / "dangling.txt");
  fs::create_directory_symlink("gone/deeper", ws.folder / "real" / "dangling-folder");
  // The second export runs over the first archive on the Desktop. Its names must match exactly, so
  // the new dangling links add nothing.
  fs::create_symlink("self", ws.folder / "self");  // a link to itself never resolves
  reply = reply_of(export_to("~/Desktop/site.zip"));
  EXPECT_EQ(reply["files"], 3);
  // The three earlier skips, plus dangling.txt, dangling-folder and self.
  EXPECT_EQ(reply["skipped_links"], 6);
  EXPECT_EQ(names_in(ws.archive()), names);
  expect_sound(ws.archive());
}

// A bound Unix socket at `path` (a tool's control socket, as git's fsmonitor leaves one).
void make_socket(const fs::path& path) {
  // ASSERT_* inside a void helper only returns from the helper. The calling test goes on without
  // the socket.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, hence the strict less-than before the strcpy.
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);  // the socket file stays
}

TEST(ExportWorkspace, FifosSocketsAndLinksToThemArePassedOverAndNamed) {
  Workspace ws;
  ws.file("a.txt", "a");
  ws.file("tools/b.txt", "b");
  ASSERT_EQ(::mkfifo((ws.folder / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((ws.folder / "tools" / "queue").c_str(), 0600), 0);
  make_socket(ws.folder / "tools" / "s");
  // A link to a FIFO is counted with the special files, not with the skipped links, so
  // skipped_links stays 0.
  fs::create_symlink("pipe", ws.folder / "to-pipe");  // a link inside, to a FIFO

  json reply = reply_of(export_to("~/Desktop/site.zip"));
  EXPECT_EQ(reply["files"], 2);
  EXPECT_EQ(reply["skipped_links"], 0);
  const std::set<std::string> expected = {"pipe", "to-pipe", "tools/queue", "tools/s"};
  EXPECT_EQ(reply["skipped_special"], expected.size());
  // Names are compared as a set, because the walk order is not fixed.
  const auto named = reply["skipped_special_names"].get<std::vector<std::string>>();
  EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), expected);
  EXPECT_EQ(names_in(ws.archive()), (std::set<std::string>{"a.txt", "tools/b.txt"}));
  expect_sound(ws.archive());
}

TEST(ExportWorkspace, OnlyTheFirstTenSpecialFilesAreNamedButAllAreCounted) {
  Workspace ws;
  // Twelve FIFOs, two more than the number of names the reply lists.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(::mkfifo((ws.folder / ("p" + std::to_string(i))).c_str(), 0600), 0);
  json reply = reply_of(export_to("~/Desktop/site.zip"));
  EXPECT_EQ(reply["files"], 0);
  EXPECT_EQ(reply["skipped_special"], 12);
  EXPECT_EQ(reply["skipped_special_names"].size(), 10u);
}

TEST(ExportWorkspace, TheArchiveIsNeverPackedIntoItself) {
  Workspace ws;
  ws.file("a.txt", "a");
  write_bytes(ws.archive(), "old");
  // A hard link is the same file under another name. The exporter must recognise the destination
  // among the tree's files, since the name alone would not give it away.
  fs::create_hard_link(ws.archive(), ws.folder / "site.zip");  // the same file, inside the workspace
  // Only a.txt is counted, so the workspace's site.zip was left out.
  EXPECT_EQ(reply_of(export_to("~/Desktop/site.zip"))["files"], 1);
  EXPECT_EQ(names_in(ws.archive()), std::set<std::string>{"a.txt"});
  expect_sound(ws.archive());
}

TEST(ExportWorkspace, FilesTooLargeForTheClassicFormatAreRefused) {
  Workspace ws;
  ws.file("a.txt");
  const fs::path big = ws.folder / "big.bin";
  write_bytes(big, "");
  // resize_file makes a sparse file of exactly kZipClassicLimit bytes, so no disk space is used.
  // The message shows that a file of that size is already refused.
  fs::resize_file(big, platform::kZipClassicLimit);  // sparse: 4 GiB less one byte
  auto result = export_to("~/Desktop/site.zip");
  EXPECT_EQ(result.out,
            "Could not pack 'big.bin' into the zip: the file is 4294967295 bytes; the zip format without large-file "
            "extensions holds files below 4 GiB");
  // The refusal comes before any file appears at the destination.
  EXPECT_FALSE(fs::exists(ws.archive()));
}

// ---------------------------------------------------------------------------
// Failures the real disk does not give on demand

class FailingOutput final : public platform::ArchiveOutput {
 public:
  // Wraps the real output. Writes are cut at byte fail_at_, and put_in_place can fail after all
  // writes succeed.
  FailingOutput(std::unique_ptr<platform::ArchiveOutput> real, uint64_t fail_at, bool fail_close)
      : real_(std::move(real)), fail_at_(fail_at), fail_close_(fail_close) {}
  std::vector<platform::FileId> ids() const override { return real_->ids(); }
  Status write_at(uint64_t offset, std::string_view bytes) override {
    // A write fails if it would end past fail_at_. For example, with fail_at_ 30, a 40-byte write
    // at offset 0 stores 30 bytes and then reports no space.
    if (offset + bytes.size() > fail_at_) {
      // A disk that fills up part-way takes what fits.
      if (offset < fail_at_) ORVANE_TRY(real_->write_at(offset, bytes.substr(0, fail_at_ - offset)));
      return make_error("No space left on device");
    }
    return real_->write_at(offset, bytes);
  }
  Status put_in_place() override {
    if (fail_close_) return make_error("Input/output error");  // the flush before the rename fails
    return real_->put_in_place();
  }
  // Forwarded, so the exporter's cleanup after a failure really removes the half-written output.
  void discard() override { real_->discard(); }

 private:
  std::unique_ptr<platform::ArchiveOutput> real_;
  uint64_t fail_at_;
  bool fail_close_;
};

// Stands in for bad.txt. The first read fills the whole buffer with 'z', and every later read
// fails. The failure therefore comes mid-file, after data has already reached the archive.
class FailingSource final : public platform::ByteSource {
 public:
  // A default FileId. It identifies nothing, so it cannot be mistaken for the destination's id.
  platform::FileId id() const override { return {}; }
  Result<size_t> read(char* buffer, size_t capacity) override {
    if (given_) return make_error("Input/output error");
    given_ = true;
    std::memset(buffer, 'z', capacity);
    return capacity;
  }

 private:
  bool given_ = false;
};

class FailingTree final : public platform::FolderTree {
 public:
  explicit FailingTree(std::unique_ptr<platform::FolderTree> real) : real_(std::move(real)) {}
  platform::FileId root_id() const override { return real_->root_id(); }
  Result<platform::TreeListing> list(const fs::path& place) override { return real_->list(place); }
  Result<std::unique_ptr<platform::ByteSource>> open_file(const fs::path& place) override {
    // Only files named bad.txt get the failing source. Everything else, including listing, goes to
    // the real tree.
    if (place.filename() == "bad.txt") return std::unique_ptr<platform::ByteSource>(std::make_unique<FailingSource>());
    return real_->open_file(place);
  }

 private:
  std::unique_ptr<platform::FolderTree> real_;
};

struct Faults {
  // UINT64_MAX means writes never fail, because no offset plus size exceeds it.
  uint64_t fail_writes_at = UINT64_MAX;
  bool fail_close = false;
};

class FaultyArchiveFiles final : public platform::ArchiveFiles {
 public:
  explicit FaultyArchiveFiles(Faults faults) : faults_(faults) {}
  // Both methods take the real result from system_archive_files, pass its error through unchanged,
  // and wrap only a success.
  Result<std::unique_ptr<platform::FolderTree>> open_tree(const fs::path& root) override {
    auto tree = platform::system_archive_files().open_tree(root);
    if (!tree.ok()) return tree.error();
    return std::unique_ptr<platform::FolderTree>(std::make_unique<FailingTree>(std::move(tree).value()));
  }
  Result<std::unique_ptr<platform::ArchiveOutput>> create_beneath(const platform::Handle& anchor,
                                                                  const fs::path& relative,
                                                                  const platform::FileCheck& check) override {
    auto output = platform::system_archive_files().create_beneath(anchor, relative, check);
    if (!output.ok()) return output.error();
    return std::unique_ptr<platform::ArchiveOutput>(
        std::make_unique<FailingOutput>(std::move(output).value(), faults_.fail_writes_at, faults_.fail_close));
  }

 private:
  Faults faults_;
};

// The destination is untouched until the finished archive is renamed over it:
// a failure part-way leaves no new file, and an earlier archive whole.
TEST(ExportWorkspace, FailuresPartWayLeaveTheDestinationAsItWas) {
  struct Case {
    std::string file;
    Faults faults;
    std::string expected;
  };
  // The write limits land the failure at different stages, as the wording shows. 4096 falls inside
  // big.txt's data, 30 falls while small.txt's entry is packed, and 100 falls only after it, while
  // the zip is finished. The fail_close case fails at put_in_place.
  const std::vector<Case> cases = {
      {"big.txt", {4096, false}, "Could not write 'big.txt' into the zip: No space left on device"},
      {"small.txt", {30, false}, "Could not pack 'small.txt' into the zip: No space left on device"},
      {"small.txt", {100, false}, "Could not finalise the zip: No space left on device"},
      {"small.txt", {UINT64_MAX, true}, "Could not finalise the zip: Input/output error"},
      {"bad.txt", {}, "Could not read '{folder}/bad.txt': Input/output error"},
  };
  // Each case runs twice: once onto an empty Desktop, and once over a good archive from an earlier
  // export that must survive.
  for (const bool earlier : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expected + (earlier ? " over an earlier archive" : ""));
      Workspace ws;
      std::string before;
      if (earlier) {
        ws.file("earlier.txt", "the earlier export");
        ASSERT_EQ(reply_of(export_to("~/Desktop/site.zip"))["files"], 1);
        before = read_bytes(ws.archive());
        // earlier.txt is removed after that export, so the failing export packs only the case's
        // file.
        fs::remove(ws.folder / "earlier.txt");
      }
      // Random-looking bytes, so the compressed entry is as large as the file.
      std::string bytes(c.file == "big.txt" ? 200000 : 10, '\0');
      uint32_t state = 1;
      // Each byte is the top byte of the next step of a fixed 32-bit recurrence. The data is the
      // same on every run, and its bytes vary.
      for (char& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
      ws.file(c.file, bytes);
      FaultyArchiveFiles archive_files(c.faults);
      // Real file system, faulty archive files. Only archive reading and writing go through the
      // fault wrappers.
      const platform::HostSeams seams = platform::fake::seams_of(platform::system_file_system(), archive_files);
      // Called directly rather than through the router, because the seams can only be injected
      // here.
      auto reply = commands::export_workspace(seams, "abc", "~/Desktop/site.zip", "~/Desktop/site.zip");
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().message, fill(c.expected, {{"{folder}", ws.folder.string()}}));
      if (earlier) {
        EXPECT_TRUE(read_bytes(ws.archive()) == before) << "the earlier archive stays whole";
        expect_sound(ws.archive());
      } else {
        EXPECT_FALSE(fs::exists(ws.archive()));
      }
      // The earlier archive, or nothing, must be the Desktop's only entry. A leftover temporary
      // file would raise the count.
      EXPECT_EQ(std::distance(fs::directory_iterator(ws.desktop), fs::directory_iterator()), earlier ? 1 : 0)
          << "no partial file beside it";
    }
  }
}

}  // namespace
}  // namespace orvane
