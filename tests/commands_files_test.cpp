// The workspace and user file commands through the real router: writes that
// make their folders and replace content, read_file at its size limit and with
// text that is not UTF-8, listing order and entry metadata, the approval token
// of user-area writes, base64 decoding and the byte limits. Refusals leave the
// disk untouched, and no write follows a link. Failures the real disk will not
// produce on demand (a full disk, a step that dies, a listing that breaks
// part-way) come from a fake file seam.
#include "commands/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "commands_test_util.h"
#include "core/base64.h"
#include "platform/fake/forwarding_file_system.h"
#include "platform/fake/seams_of.h"
#include "router/router.h"
#include "runtime/runtime.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::call;
using testing::credential;
using testing::outcome;
using testing::refused;
using testing::fill;
using testing::InvokeResult;
using testing::read_bytes;
using testing::reply_of;
using testing::TempHome;
using testing::write_bytes;

// The two refusals of the approval check. Going by the cases below, a blank or whitespace-only
// token gets kNeverApproved, and any token that differs from the path by even one byte gets
// kMismatch.
const std::string kNeverApproved = "Invalid request: this write was never approved by the user";
const std::string kMismatch = "Invalid request: the approved path does not match the path being written";

// Builds the argument object that a command receives. Pairs are assigned in order, so a repeated
// key keeps its last value.
json args_of(std::initializer_list<std::pair<const char*, json>> pairs) {
  json args = json::object();
  for (const auto& [key, value] : pairs) args[key] = value;
  return args;
}

// These helpers send each command by name through testing::call. Tests then read the result as a
// single string with outcome, where "-> null" means success with a null reply.
InvokeResult write_content(const std::string& path, const std::string& content) {
  return call("write_file_content", args_of({{"path", path}, {"content", content}}));
}
InvokeResult read_file(const std::string& path) { return call("read_file", args_of({{"path", path}})); }
InvokeResult write_user(const std::string& path, const std::string& content, const std::string& token) {
  return call("write_user_file", args_of({{"path", path}, {"content", content}, {"consentToken", token}}));
}
InvokeResult write_user_bytes(const std::string& path, const std::string& base64, const std::string& token) {
  return call("write_user_file_bytes", args_of({{"path", path}, {"base64", base64}, {"consentToken", token}}));
}

// Gives each test a fresh temporary home whose app-data "workspaces" folder is the root that
// workspace paths resolve against. The constructor creates that root up front, and values()
// supplies the "{root}" and "{home}" substitutions that fill puts into expected messages.
struct Places {
  TempHome home;
  fs::path root = home.app_data() / "workspaces";
  Places() { fs::create_directories(root); }
  std::vector<std::pair<std::string, std::string>> values() const {
    return {{"{root}", root.string()}, {"{home}", home.home().string()}};
  }
};

// ---------------------------------------------------------------------------
// Workspace files

TEST(WriteFileContent, MakesFoldersAndReplacesContent) {
  Places at;
  // The three missing folders between the root and a.md are created by the write itself.
  EXPECT_EQ(outcome(write_content("chat-1/notes/deep/a.md", "caf\u00e9\n")), "-> null");
  EXPECT_EQ(read_bytes(at.root / "chat-1" / "notes" / "deep" / "a.md"), "caf\u00e9\n");
  // The content is replaced whole, and the file keeps its permission bits.
  fs::permissions(at.root / "chat-1" / "notes" / "deep" / "a.md", fs::perms(0750));
  // The surrounding spaces are trimmed from the path, so this replaces the same file instead of
  // creating a new one.
  EXPECT_EQ(outcome(write_content(" chat-1/notes/deep/a.md ", "b")), "-> null");
  EXPECT_EQ(read_bytes(at.root / "chat-1" / "notes" / "deep" / "a.md"), "b");
  EXPECT_EQ(fs::status(at.root / "chat-1" / "notes" / "deep" / "a.md").permissions(), fs::perms(0750));
  // Exactly one entry is left in the folder, so a replacing write leaves no side file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(at.root / "chat-1" / "notes" / "deep"), fs::directory_iterator()), 1);
  // Empty content is accepted for workspace writes, unlike write_user_file_bytes, which refuses an
  // empty file.
  EXPECT_EQ(outcome(write_content("empty.txt", "")), "-> null");
  EXPECT_TRUE(fs::is_regular_file(at.root / "empty.txt"));
  EXPECT_EQ(outcome(read_file("chat-1/notes/deep/a.md")), "-> \"b\"");

  fs::create_directories(at.root / "chat-1" / "dir");
  // A folder at the target gives the system's error text. A file used as a folder is reported by
  // the full path of that blocking file, not by the path the caller gave.
  EXPECT_EQ(outcome(write_content("chat-1/dir", "x")), "Could not write 'chat-1/dir': Is a directory");
  EXPECT_EQ(outcome(write_content("chat-1/notes/deep/a.md/x", "x")),
            "Could not create '" + (at.root / "chat-1/notes/deep/a.md").string() + "': Not a directory");
}

// 2097152 is the limit named in the expected message; the two files sit exactly at it and one byte
// over.
TEST(ReadFile, SizeLimitAndText) {
  Places at;
  const std::string limit(2097152, 'a');
  write_bytes(at.root / "exact.txt", limit);
  write_bytes(at.root / "over.txt", limit + "a");
  write_bytes(at.root / "legacy.txt", "caf\xe9");
  write_bytes(at.root / "nul.txt", std::string("a\0b", 3));
  fs::create_directories(at.root / "folder");

  auto exact = read_file("exact.txt");
  // Only the first 200 characters are printed on failure, because the reply holds about 2 MiB of
  // text.
  ASSERT_EQ(exact.exit_code, 0) << exact.out.substr(0, 200);
  EXPECT_EQ(json::parse(exact.out), limit);
  // The size refusal quotes the path as given, leading space included, yet " over.txt" still finds
  // the file. A NUL byte is valid UTF-8, so it comes back escaped in the JSON string rather than
  // refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"over.txt", "'over.txt' is 2097153 bytes, above the 2097152 byte limit."},
      {" over.txt", "' over.txt' is 2097153 bytes, above the 2097152 byte limit."},
      {"legacy.txt", "Could not read 'legacy.txt': the file is not valid UTF-8 text"},
      {"nul.txt", "-> \"a\\u0000b\""},
      {"missing.txt", "Could not read 'missing.txt': No such file or directory"},
      {"folder", "Could not read 'folder': Is a directory"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(outcome(read_file(path)), expected) << path;
}

// With every worker of the shared pool taken, the file commands still answer
// through the app's own router: they run on the blocking pool and need no worker.
TEST(WorkspaceFiles, AnswerWhileEveryWorkerIsBusy) {
  // The pool's workers are all blocked on `released` until the test ends. A command that needed a
  // worker would then never answer.
  Places at;
  std::promise<void> release;
  // The destructor fulfils the promise when the test body leaves, even through a failed ASSERT.
  // Declared after `release`, it is destroyed first, so set_value always reaches a live promise.
  struct Releaser {
    std::promise<void>& release;
    ~Releaser() { release.set_value(); }
  } releaser{release};
  std::shared_future<void> released = release.get_future().share();
  // The counter is shared with each task by shared_ptr, so it stays alive as long as any task
  // holds it.
  auto busy = std::make_shared<std::atomic<unsigned>>(0);
  // Spin until every spawned task has started and is waiting. After that, no worker is free for
  // the commands below.
  for (unsigned i = 0; i < runtime::worker_count(); ++i) {
    runtime::spawn([busy, released] {
      ++*busy;
      released.wait();
    });
  }
  while (busy->load() < runtime::worker_count()) std::this_thread::yield();

  // This uses the app's real command table and real system seams, not the test helper, so the
  // command scheduling is the one the app uses.
  const Router router(app::command_table(app::system_seams()));
  const std::vector<std::tuple<std::string, json, std::string>> calls = {
      {"write_file_content", {{"path", "chat/a.md"}, {"content", "a"}}, "null"},
      {"read_file", {{"path", "chat/a.md"}}, "\"a\""},
      {"list_directory", {{"path", "chat"}}, R"([{"name":"a.md","is_directory":false,"size_bytes":1}])"},
  };
  for (const auto& [name, args, expected] : calls) {
    auto answered = std::make_shared<std::promise<Reply>>();
    // The promise is held by shared_ptr inside the callback, so it stays valid whichever thread
    // answers.
    router.invoke(name, args, [answered](Reply r) { answered->set_value(std::move(r)); });
    auto reply = answered->get_future();
    // The 20-second bound turns a command stuck waiting for a worker into a test failure instead
    // of a hang.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name << " waited for a worker";
    const Reply got = reply.get();
    EXPECT_EQ(got.ok() ? got->dump() : got.error().message, expected) << name;
  }
}

// "out" links from inside the workspace to a folder outside it. Both an existing file behind the
// link and a not-yet-created path behind it must be refused.
TEST(WorkspaceFiles, PathRefusalsChangeNothing) {
  Places at;
  write_bytes(at.home.home() / "outside" / "secret.txt", "secret");
  fs::create_directories(at.root / "chat");
  fs::create_directory_symlink(at.home.home() / "outside", at.root / "chat" / "out");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Invalid request: a file path is required"},
      {"chat/../x.txt", refused("'chat/../x.txt' traverses upward")},
      {"/etc/passwd", refused("'/etc/passwd' is outside {root}")},
      {"chat/.ssh/id", credential(".ssh")},
      {"chat/out/secret.txt", refused("'chat/out/secret.txt' resolves outside the workspace via a link")},
      {"chat/out/new/x.txt", refused("'chat/out/new/x.txt' resolves outside the workspace via a link")},
  };
  // The snapshot covers the whole home, so a refusal that created or changed anything, even
  // outside the root, fails the final comparison.
  const auto before = testing::disk_snapshot(at.home.home());
  for (const auto& [path, sentence] : cases) {
    const std::string expected = fill(sentence, at.values());
    EXPECT_EQ(outcome(write_content(path, "x")), expected) << path;
    EXPECT_EQ(outcome(read_file(path)), expected) << path;
    // The empty path is skipped for listing, because a blank path lists the root, as
    // ListDirectory.RootAndFailures shows.
    if (!path.empty()) {
      EXPECT_EQ(outcome(call("list_directory", args_of({{"path", path}}))), expected) << path;
    }
  }
  EXPECT_EQ(testing::disk_snapshot(at.home.home()), before);
}

// alias.txt is a relative link to a file in the same folder, and chat-link is a folder link from
// one conversation's folder to another's.
TEST(WriteFileContent, NeverWritesThroughALink) {
  Places at;
  write_bytes(at.root / "chat" / "real.txt", "original");
  fs::create_symlink("real.txt", at.root / "chat" / "alias.txt");
  fs::create_directory_symlink(at.root / "chat", at.root / "chat-link");
  // Links that stay inside may be read through, but a write never follows one.
  EXPECT_EQ(outcome(read_file("chat/alias.txt")), "-> \"original\"");
  // The refusal names only the link's own component, not the path the caller gave.
  EXPECT_EQ(outcome(write_content("chat/alias.txt", "x")),
            "Could not write 'chat/alias.txt': 'alias.txt' is a link, and file writes never follow links");
  // A conversation's folder that is a link to another's is not its own.
  EXPECT_EQ(outcome(write_content("chat-link/new.txt", "x")),
            refused("'chat-link/new.txt' leads outside this conversation's folder"));
  EXPECT_EQ(read_bytes(at.root / "chat" / "real.txt"), "original");
  EXPECT_FALSE(fs::exists(at.root / "chat" / "new.txt"));
}

// The seam is driven directly, with no command-level path checks, so only the handle-based calls
// stand between these writes and the links.
TEST(FileSeam, ConfinedWritesStopAtLinksMadeAfterTheChecks) {
  // The path rules ran before these links existed; the seam alone must hold.
  TempHome home;
  const fs::path area = home.home() / "area";
  const fs::path outside = home.home() / "outside";
  fs::create_directories(area / "sub");
  fs::create_directories(outside);
  write_bytes(outside / "victim.txt", "untouched");
  fs::create_directory_symlink(outside, area / "sub" / "escape");
  fs::create_symlink(outside / "victim.txt", area / "sub" / "file-link");
  fs::create_symlink(outside / "not-yet", area / "dangling");
  auto& files = platform::system_file_system();
  const std::string link_text = "' is a link, and file writes never follow links";
  // Every later call works beneath this open folder handle rather than by re-resolving a path
  // string.
  auto anchor = files.open_folder(area);
  ASSERT_TRUE(anchor.ok()) << anchor.error().message;
  // Repeats the write sequence the commands use: make folders beneath the anchor, open a
  // replacement in the last folder, write the bytes, then put it in place. Passing nullptr
  // supplies no FileCheck.
  auto write_file_beneath = [&](const fs::path& relative, std::string_view bytes) -> Status {
    auto folder = files.make_dirs_beneath(*anchor, relative.parent_path());
    if (!folder.ok()) return folder.error();
    auto pending = files.replace_file_in(*folder, relative.filename(), nullptr);
    if (!pending.ok()) return pending.error();
    auto written = (*pending)->write(bytes);
    if (!written.ok()) return written;
    return (*pending)->put_in_place();
  };

  // A folder link met while making folders stops the walk. The error names only that link
  // component.
  auto made = files.make_dirs_beneath(*anchor, "sub/escape/new");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message, "'escape" + link_text);
  auto written = write_file_beneath("sub/escape/victim.txt", "changed");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "'escape" + link_text);
  written = write_file_beneath("sub/file-link", "changed");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "'file-link" + link_text);
  // A dangling link is refused too. Otherwise a write could create the file at the link's missing
  // target outside the area.
  written = write_file_beneath("dangling", "created");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "'dangling" + link_text);

  EXPECT_EQ(read_bytes(outside / "victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_FALSE(fs::exists(outside / "not-yet"));
  // Ordinary nested folders still work afterwards, so the refusals come from the links and not
  // from the handle.
  EXPECT_TRUE(files.make_dirs_beneath(*anchor, "sub/a/b").ok());
  EXPECT_TRUE(write_file_beneath("sub/a/b/c.txt", "ok").ok());
  EXPECT_EQ(read_bytes(area / "sub" / "a" / "b" / "c.txt"), "ok");
}

// ---------------------------------------------------------------------------
// Listing

TEST(ListDirectory, OrderAndEntries) {
  // The folder mixes folders, files, a hidden file, a folder link and names outside plain ASCII,
  // so both the sort rules and the entry fields are covered.
  Places at;
  const fs::path dir = at.root / "chat";
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "Zdir");
  write_bytes(dir / "a", "1");
  write_bytes(dir / "ab", "22");
  write_bytes(dir / "a.txt", "333");
  write_bytes(dir / "Z", "4444");
  write_bytes(dir / ".hidden", "");
  // This name is not valid UTF-8. The listing reports it with a replacement character, as the last
  // expected entry shows.
  write_bytes(dir / "\xff.bin", "55555");
  write_bytes(dir / "\u00e9", "");
  // The link points to a folder but is listed with is_directory false, so entry types come from
  // the entry itself and not from its target.
  fs::create_directory_symlink(dir / "b", dir / "link-dir");
  json expected = json::array();
  auto entry = [&](const std::string& name, bool folder, uint64_t size) {
    json e = json::object();
    e["name"] = name;
    e["is_directory"] = folder;
    e["size_bytes"] = size;
    expected.push_back(e);
  };
  // Folders first even when a file sorts earlier; then UTF-8 bytes: "." < "Z" < "a" < "a.txt" < "ab" < "l" < "é".
  // Folder and link sizes are whatever the file system reports for the entry itself.
  auto own_size = [&](const char* name) {
    // lstat reads the entry's own metadata, so for link-dir this is the link's size, not the
    // folder's.
    struct ::stat st {};
    ::lstat((dir / name).c_str(), &st);
    return static_cast<uint64_t>(st.st_size);
  };
  entry("Zdir", true, own_size("Zdir"));
  entry("b", true, own_size("b"));
  entry(".hidden", false, 0);
  entry("Z", false, 4);
  entry("a", false, 1);
  entry("a.txt", false, 3);
  entry("ab", false, 2);
  entry("link-dir", false, own_size("link-dir"));
  entry("\u00e9", false, 0);
  entry("\ufffd.bin", false, 5);

  // The JSON dumps are compared, so both the order and the key order of each entry must match.
  auto listed = reply_of(call("list_directory", args_of({{"path", "chat"}})));
  EXPECT_EQ(listed.dump(), expected.dump());
}

// No path key, a null path, and a path of ordinary and ideographic spaces are all treated as blank
// and list the root.
TEST(ListDirectory, RootAndFailures) {
  Places at;
  write_bytes(at.root / "chat" / "a.txt", "a");
  for (const json& args : {json::object(), args_of({{"path", nullptr}}), args_of({{"path", " \u3000 "}})}) {
    json listed = reply_of(call("list_directory", args));
    ASSERT_EQ(listed.size(), 1u) << args.dump();
    EXPECT_EQ(listed[0]["name"], "chat");
    EXPECT_EQ(listed[0]["is_directory"], true);
  }
  fs::remove_all(at.root);  // the blank path makes the root again
  // After the root has been removed, a blank listing recreates it and answers with an empty array
  // rather than an error.
  EXPECT_EQ(outcome(call("list_directory", json::object())), "-> []");

  write_bytes(at.root / "chat" / "a.txt", "a");
  // Unlike read errors, listing errors quote the full resolved path, which fill expands from
  // "{root}".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chat/a.txt", "Could not list '{root}/chat/a.txt': Not a directory"},
      {"missing", "Could not list '{root}/missing': No such file or directory"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(outcome(call("list_directory", args_of({{"path", path}}))), fill(expected, at.values())) << path;
  }
}

// ---------------------------------------------------------------------------
// User-area writes

struct UserCase {
  // path and token are sent as the command's path and consentToken. Both may hold "{home}", which
  // is filled in before the call.
  std::string path;
  std::string token;
  std::string expected;  // "-> null" or the refusal; "{home}" filled in
};

// Each case takes its own snapshot, so every refusal is checked to change nothing on disk.
TEST(WriteUserFile, ApprovalTokenByteForByte) {
  Places at;
  // The path is trimmed (including the no-break space) and may omit "~/", but the token is
  // compared as sent. A trailing space, or the token spelled with the expanded home path, is a
  // mismatch even though it names the same file. The credential rule and the area rule still
  // refuse with a matching token.
  const std::vector<UserCase> cases = {
      {"~/Documents/report.txt", "~/Documents/report.txt", "-> null"},
      {" ~/Documents/report.txt\u00a0", "~/Documents/report.txt", "-> null"},
      {"Desktop/new/a.txt", "Desktop/new/a.txt", "-> null"},
      {"~/Documents/report.txt", "~/Documents/report.txt ", kMismatch},
      {"~/Documents/report.txt", "{home}/Documents/report.txt", kMismatch},
      {"~/Documents/report.txt", "", kNeverApproved},
      {"~/Documents/report.txt", " \u3000", kNeverApproved},
      {"~/.ssh/id", "~/.ssh/id", credential(".ssh")},
      {"/etc/x.txt", "/etc/x.txt",
       refused("'/etc/x.txt' is outside the writable user areas (Desktop, Documents, Downloads, ~)")},
  };
  for (const auto& c : cases) {
    const auto before = testing::disk_snapshot(at.home.home());
    std::string expected = fill(c.expected, at.values());
    EXPECT_EQ(outcome(write_user(c.path, "caf\u00e9", fill(c.token, at.values()))), expected) << c.path;
    if (expected != "-> null") {
      EXPECT_EQ(testing::disk_snapshot(at.home.home()), before) << c.path;
    }
  }
  // The first two cases wrote to the same file, so it holds the content of both successful writes.
  EXPECT_EQ(read_bytes(at.home.home() / "Documents" / "report.txt"), "caf\u00e9");
  EXPECT_EQ(read_bytes(at.home.home() / "Desktop" / "new" / "a.txt"), "caf\u00e9");

  // A link the user made in an area is not followed by a write either.
  fs::create_symlink(at.home.home() / "Documents" / "report.txt", at.home.home() / "Documents" / "alias.txt");
  EXPECT_EQ(outcome(write_user("~/Documents/alias.txt", "x", "~/Documents/alias.txt")),
            "Could not write '~/Documents/alias.txt': 'alias.txt' is a link, and file writes never follow links");
  EXPECT_EQ(read_bytes(at.home.home() / "Documents" / "report.txt"), "caf\u00e9");
}

// The approval token equals the path in every case here, so only the base64 content decides the
// outcome.
TEST(WriteUserFileBytes, DecodingAndEmptyContent) {
  Places at;
  const std::string path = "~/Downloads/new/file.bin";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
      {" \n+/+/\t", "\xfb\xff\xbf"},
      {"", "Refusing to write an empty file."},
      {"  \u3000", "Refusing to write an empty file."},
      {"aGk", "Could not decode the file bytes: invalid length 3, not a multiple of 4 with padding"},
      {"aGk=aGk=", "Could not decode the file bytes: invalid character '=' at offset 3"},
      {"aG k=", "Could not decode the file bytes: invalid character byte 0x20 at offset 2"},
      {"aGl=", "Could not decode the file bytes: invalid last character at offset 2: stray bits"},
      {"-_8=", "Could not decode the file bytes: invalid character '-' at offset 0"},
  };
  for (const auto& [base64, expected] : cases) {
    // The folder is removed before each case, so a refusal can be checked to have made no folder
    // at all.
    fs::remove_all(at.home.home() / "Downloads");
    InvokeResult result = write_user_bytes(path, base64, path);
    // Leading and trailing whitespace around the base64 is dropped, but a space inside is
    // rejected. Whitespace-only content counts as empty and is refused before any decoding error
    // could arise.
    if (expected.starts_with("Could not") || expected.starts_with("Refusing")) {
      EXPECT_EQ(outcome(result), expected) << base64;
      EXPECT_FALSE(fs::exists(at.home.home() / "Downloads")) << "a refusal made the folder: " << base64;
    } else {
      EXPECT_EQ(outcome(result), "-> null") << base64;
      EXPECT_EQ(read_bytes(at.home.home() / "Downloads" / "new" / "file.bin"), expected) << base64;
    }
  }
  // The approval is checked before the content.
  EXPECT_EQ(outcome(write_user_bytes(path, "!!", "")), kNeverApproved);
}

// 26214400 is the byte limit named in the expected message.
TEST(WriteUserFileBytes, SizeLimitIsInclusive) {
  // Too large for a command line: the command is called in-process.
  Places at;
  const std::string path = "~/Documents/big/file.bin";
  // seams_of wraps the real file system in the seams the command takes, so the disk is real while
  // the command line is bypassed.
  const platform::HostSeams seams = platform::fake::seams_of(platform::system_file_system());
  auto limit = commands::write_user_file_bytes(seams, path, base64_encode(std::string(26214400, 'x')), path);
  ASSERT_TRUE(limit.ok()) << limit.error().message;
  EXPECT_EQ(fs::file_size(at.home.home() / "Documents" / "big" / "file.bin"), 26214400u);

  fs::remove_all(at.home.home() / "Documents");
  // One byte over the limit is refused. The message counts decoded bytes, not base64 characters.
  auto over = commands::write_user_file_bytes(seams, path, base64_encode(std::string(26214401, 'x')), path);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "The file is 26214401 bytes, above the 26214400 byte limit.");
  // No Documents folder appears, so the size check runs before any folder is made.
  EXPECT_FALSE(fs::exists(at.home.home() / "Documents"));
}

TEST(Base64, StandardVectorsAndStrictDecoding) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  // Each vector is checked in both directions: encoding gives the text, and decoding the text
  // gives back the bytes.
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, bytes);
  }
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  // Inputs of 256, 255, 254 and 253 bytes leave remainders 1, 0, 2 and 1 modulo 3, so padding with
  // two, zero and one "=" is all round-tripped.
  for (size_t cut = 0; cut < 4; ++cut) {
    auto round = base64_decode(base64_encode(every_byte.substr(cut)));
    ASSERT_TRUE(round.ok());
    EXPECT_EQ(*round, every_byte.substr(cut));
  }
  // Printable offenders are quoted and other bytes shown in hex, with zero-based offsets. "=" is
  // accepted only as final padding. Nonzero unused bits in the last data character are "stray
  // bits". The decoder allows no whitespace and no "-" or "_" alphabet.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"Zg", "invalid length 2, not a multiple of 4 with padding"},
      {"Zg=", "invalid length 3, not a multiple of 4 with padding"},
      {"Zh==", "invalid last character at offset 1: stray bits"},
      {"Zm9=", "invalid last character at offset 2: stray bits"},
      {"Z===", "invalid character '=' at offset 1"},
      {"====", "invalid character '=' at offset 0"},
      {"Zg==Zg==", "invalid character '=' at offset 2"},
      {"Zm9v\n", "invalid character byte 0x0a at offset 4"},
      {"Zm9_", "invalid character '_' at offset 3"},
      {"Zm9\xc3\xa9", "invalid character byte 0xc3 at offset 3"},
  };
  for (const auto& [text, error] : faults) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error().message, error) << text;
  }
}

// ---------------------------------------------------------------------------
// Failures from a fake file seam

// Passes everything to the real disk except the failure a test asks for.
class FaultyFiles final : public platform::fake::ForwardingFileSystem {
 public:
  // Set to make replace_file_in fail with this message before anything reaches the real disk.
  std::optional<std::string> write_error;
  // When set, these throw inside the seam, imitating a background step that dies.
  bool throw_on_mkdir = false;
  bool throw_on_read = false;
  // When set, this listing is returned instead of the real folder's contents.
  std::optional<platform::Listing> listing;

  // A throw here reaches the commands as "background task failed", as InjectedFailures expects.
  Result<platform::Handle> make_dirs_beneath(const platform::Handle& anchor, const fs::path& relative) override {
    if (throw_on_mkdir) throw std::runtime_error("worker lost");
    return ForwardingFileSystem::make_dirs_beneath(anchor, relative);
  }
  Result<std::unique_ptr<platform::PendingFile>> replace_file_in(const platform::Handle& folder, const fs::path& name,
                                                                 const platform::FileCheck& check) override {
    if (write_error) return make_error(*write_error);
    return ForwardingFileSystem::replace_file_in(folder, name, check);
  }
  Result<platform::FileRead> read_file(const platform::Handle& file, uint64_t limit) override {
    if (throw_on_read) throw std::runtime_error("worker lost");
    return ForwardingFileSystem::read_file(file, limit);
  }
  Result<platform::Listing> list_directory(const platform::Handle& folder) override {
    if (listing) return *listing;
    return ForwardingFileSystem::list_directory(folder);
  }
};

// The seam is swapped into the command functions directly, so only the chosen step fails and the
// rest runs on the real disk.
TEST(FileCommands, InjectedFailures) {
  Places at;
  FaultyFiles files;
  const platform::HostSeams seams = platform::fake::seams_of(files);
  files.write_error = "No space left on device";
  EXPECT_EQ(commands::write_file_content(seams, "chat/new/a.txt", "x").error().message,
            "Could not write 'chat/new/a.txt': No space left on device");
  // A failed write does not remove the folders it made before the failure.
  EXPECT_TRUE(fs::is_directory(at.root / "chat" / "new")) << "the folder made before the failure stays";
  EXPECT_EQ(commands::write_user_file_bytes(seams, "~/Documents/a.bin", "aGk=", "~/Documents/a.bin").error().message,
            "Could not write '~/Documents/a.bin': No space left on device");

  files.write_error.reset();
  files.throw_on_mkdir = true;
  // The throw happens while making folders. The workspace error names the deepest folder, and the
  // user-area error names the area folder under home.
  EXPECT_EQ(commands::write_file_content(seams, "chat/other/a.txt", "x").error().message,
            "Could not create '" + (at.root / "chat" / "other").string() + "': background task failed");
  EXPECT_EQ(commands::write_user_file(seams, "~/Desktop/a.txt", "x", "~/Desktop/a.txt").error().message,
            "Could not create '" + (at.home.home() / "Desktop").string() + "': background task failed");
  files.throw_on_read = true;
  write_bytes(at.root / "chat" / "a.txt", "x");  // opened first, so the read itself is what dies
  EXPECT_EQ(commands::read_file(seams, "chat/a.txt").error().message,
            "Could not read 'chat/a.txt': background task failed");

  platform::Listing broken;
  // {name, metadata_ok, is_directory, size_bytes}: unreadable metadata lists a plain, empty entry.
  broken.entries.push_back({"b", false, true, 7});
  // The entries are supplied out of order and come back sorted by name. The entry whose metadata
  // could not be read is shown as a non-folder of size 0, whatever values it carried.
  broken.entries.push_back({"a", true, true, 9});
  files.listing = broken;
  EXPECT_EQ(commands::list_directory(seams, std::nullopt)->dump(),
            R"([{"name":"a","is_directory":true,"size_bytes":9},{"name":"b","is_directory":false,"size_bytes":0}])");
  // Once an entry error is set, the whole listing fails, even though entries were read.
  files.listing->entry_error = "Input/output error";
  EXPECT_EQ(commands::list_directory(seams, std::nullopt).error().message,
            "Could not read directory entry: Input/output error");
}

}  // namespace
}  // namespace orvane
