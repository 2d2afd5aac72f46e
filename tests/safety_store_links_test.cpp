// The app's stores under other names: a hard link to the key store, the session
// file, the database or a file of the web view's storage, made in a workspace or
// in the user's folders, is refused by every file command, the export and the
// upload check with the credential sentence, and the store is left as it was.
// The upload hands the browser a private copy of the file it checked, so a name
// swapped for a link to a secret after the check reaches nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "commands/file_commands.h"
#include "commands_test_util.h"
#include "platform/fake/forwarding_file_system.h"
#include "platform/fake/seams_of.h"
#include "safety/upload_path.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::call;
using testing::credential;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

std::string outcome(const testing::InvokeResult& result) {
  return result.exit_code == 0 ? "-> " + result.out : result.out;
}

// One store file, its secret content, and the name the refusal gives it.
struct Store {
  fs::path relative;  // below the app-data folder
  std::string shown;
};

const std::vector<Store> kStores = {
    {"credentials.json", "credentials.json"},
    {"session.json", "session.json"},
    {"database/orvane.db", "orvane.db"},
    {"database/orvane.db-wal", "orvane.db-wal"},
    {"database/orvane.db.corrupt", "orvane.db.corrupt"},
    {"webview/data/localstorage/app_localhost_0.localstorage", "webview"},
};

struct Fixture {
  TempHome home;
  fs::path workspace = home.app_data() / "workspaces" / "chat-1";
  fs::path documents = home.home() / "Documents";

  Fixture() {
    fs::create_directories(workspace);
    fs::create_directories(documents);
    for (const auto& store : kStores) write_bytes(home.app_data() / store.relative, secret(store));
  }
  static std::string secret(const Store& store) { return "secret of " + store.shown; }
  fs::path store_path(const Store& store) const { return home.app_data() / store.relative; }
};

TEST(StoreLinks, EveryFileCommandRefusesAHardLinkToAStore) {
  Fixture at;
  fs::create_directories(at.home.home() / "Desktop");
  const std::string doc = (at.documents / "notes.txt").string();
  const std::string zip = (at.documents / "site.zip").string();
  const json export_to_desktop = {
      {"conversationId", "1"}, {"destination", "~/Desktop/out.zip"}, {"consentToken", "~/Desktop/out.zip"}};
  for (const auto& store : kStores) {
    SCOPED_TRACE(store.shown);
    const fs::path source = at.store_path(store);
    // In the workspace: what the agent reads, writes and exports.
    fs::create_hard_link(source, at.workspace / "sj");
    EXPECT_EQ(outcome(call("read_file", {{"path", "chat-1/sj"}})), credential(store.shown));
    EXPECT_EQ(outcome(call("write_file_content", {{"path", "chat-1/sj"}, {"content", "overwritten"}})),
              credential(store.shown));
    EXPECT_EQ(outcome(call("export_workspace", export_to_desktop)), credential(store.shown));
    EXPECT_FALSE(fs::exists(at.home.home() / "Desktop" / "out.zip")) << "no half-written archive is left";
    fs::remove(at.workspace / "sj");
    // In the user's folders: what the user-area writes replace, the export's destination, the upload.
    fs::create_hard_link(source, doc);
    fs::create_hard_link(source, zip);
    EXPECT_EQ(outcome(call("write_user_file", {{"path", doc}, {"content", "overwritten"}, {"consentToken", doc}})),
              credential(store.shown));
    EXPECT_EQ(outcome(call("write_user_file_bytes", {{"path", doc}, {"base64", "eA=="}, {"consentToken", doc}})),
              credential(store.shown));
    EXPECT_EQ(outcome(call("export_workspace", {{"conversationId", "1"}, {"destination", zip}, {"consentToken", zip}})),
              credential(store.shown));
    EXPECT_EQ(outcome(call("check_upload_path", {{"path", doc}})), credential(store.shown));
    EXPECT_EQ(read_bytes(source), Fixture::secret(store)) << "the store was changed";
    fs::remove(doc);
    fs::remove(zip);
  }
  // The same calls on plain files go through: the refusals came from the identities.
  write_bytes(at.workspace / "sj", "plain");
  write_bytes(doc, "plain");
  EXPECT_EQ(outcome(call("read_file", {{"path", "chat-1/sj"}})), "-> \"plain\"");
  EXPECT_EQ(outcome(call("write_user_file", {{"path", doc}, {"content", "new"}, {"consentToken", doc}})), "-> null");
  auto exported = call("export_workspace", export_to_desktop);
  ASSERT_EQ(exported.exit_code, 0) << exported.out;
  EXPECT_EQ(json::parse(exported.out)["files"], 1);
  EXPECT_EQ(call("check_upload_path", {{"path", doc}}).exit_code, 0);
}

TEST(StoreLinks, AStoreThatIsMissingOrACopyIsNoStore) {
  Fixture at;
  // A copy holds the same bytes under another identity: the identity is what counts.
  fs::copy_file(at.home.app_data() / "session.json", at.workspace / "copy.json");
  EXPECT_EQ(outcome(call("read_file", {{"path", "chat-1/copy.json"}})), "-> \"secret of session.json\"");
  // A link made to a store that is then replaced (the key store renames its
  // rewrites into place) names the old file, no longer a store.
  fs::create_hard_link(at.home.app_data() / "credentials.json", at.workspace / "old");
  fs::remove(at.home.app_data() / "credentials.json");
  write_bytes(at.home.app_data() / "credentials.json", "new");
  EXPECT_EQ(outcome(call("read_file", {{"path", "chat-1/old"}})), "-> \"secret of credentials.json\"");
  fs::create_hard_link(at.home.app_data() / "credentials.json", at.workspace / "new");
  EXPECT_EQ(outcome(call("read_file", {{"path", "chat-1/new"}})), credential("credentials.json"));
}

// The web view's storage grows with use: it is walked for a file that has
// another name somewhere, never for one whose only name is the one opened.
class CountingStorageWalks final : public platform::fake::ForwardingFileSystem {
 public:
  int walks = 0;
  std::vector<platform::FileId> identities_at(const fs::path& path) override {
    if (path.filename() == "webview") ++walks;
    return ForwardingFileSystem::identities_at(path);
  }
};

TEST(StoreLinks, TheWebViewStorageIsWalkedOnlyForAFileWithAnotherName) {
  Fixture at;
  CountingStorageWalks files;
  const auto seams = platform::fake::seams_of(files);
  write_bytes(at.workspace / "plain.txt", "plain");
  struct Case {
    const char* what;
    std::function<Reply()> run;
  };
  const std::vector<Case> single_name = {
      {"read", [&] { return commands::read_file(seams, "chat-1/plain.txt"); }},
      {"list", [&] { return commands::list_directory(seams, "chat-1"); }},
      {"write over", [&] { return commands::write_file_content(seams, "chat-1/plain.txt", "new"); }},
  };
  for (const auto& c : single_name) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.run().ok());
  }
  EXPECT_EQ(files.walks, 0);

  // A second name that is no store: walked once, and let through.
  fs::create_hard_link(at.workspace / "plain.txt", at.documents / "twin.txt");
  EXPECT_TRUE(commands::read_file(seams, "chat-1/plain.txt").ok());
  EXPECT_EQ(files.walks, 1);
  // A second name in the storage: refused.
  const Store& stored = kStores.back();
  fs::create_hard_link(at.store_path(stored), at.workspace / "alias");
  auto refused = commands::read_file(seams, "chat-1/alias");
  EXPECT_EQ(refused.ok() ? "read" : refused.error().message, credential(stored.shown));
}

// ---------------------------------------------------------------------------
// The upload's private copy

TEST(UploadCopy, TheBrowserGetsAPrivateCopyOfWhatWasChecked) {
  Fixture at;
  const fs::path decoy = at.documents / "cv.pdf";
  write_bytes(decoy, "the user's cv");
  write_bytes(at.home.home() / ".ssh" / "id_rsa", "PRIVATE KEY");

  auto first = call("check_upload_path", {{"path", decoy.string()}});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  const fs::path copy = json::parse(first.out)["path"].get<std::string>();
  EXPECT_EQ(copy.filename(), "cv.pdf") << "the page sees the file's own name";
  EXPECT_EQ(copy.parent_path().parent_path(), at.home.app_data() / "uploads");
  EXPECT_EQ(read_bytes(copy), "the user's cv");
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read);
  EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // The name swapped for a link to a key after the check: the copy is unchanged.
  fs::remove(decoy);
  fs::create_symlink(at.home.home() / ".ssh" / "id_rsa", decoy);
  EXPECT_EQ(read_bytes(copy), "the user's cv");
  // Checked again now, the link is refused.
  EXPECT_EQ(outcome(call("check_upload_path", {{"path", decoy.string()}})), credential(".ssh"));

  // Each check makes its own copy; one made over the lifetime ago goes with the next.
  write_bytes(at.documents / "b.txt", "b");
  auto second = call("check_upload_path", {{"path", (at.documents / "b.txt").string()}});
  ASSERT_EQ(second.exit_code, 0) << second.out;
  const fs::path other = json::parse(second.out)["path"].get<std::string>();
  EXPECT_NE(other.parent_path(), copy.parent_path());
  EXPECT_TRUE(fs::exists(copy));
  fs::last_write_time(copy.parent_path(), fs::file_time_type::clock::now() - safety::kUploadCopyLifetime -
                                              std::chrono::minutes(1));
  ASSERT_EQ(call("check_upload_path", {{"path", (at.documents / "b.txt").string()}}).exit_code, 0);
  EXPECT_FALSE(fs::exists(copy.parent_path()));
  EXPECT_TRUE(fs::exists(other));
}

// The name is swapped between the path checks and the open: what was opened is
// checked again and refused, and nothing is copied.
class SwapOnOpen final : public platform::fake::ForwardingFileSystem {
 public:
  fs::path name, target;
  Result<platform::Handle> open_path(const fs::path& path) override {
    if (path == name) {
      fs::remove(name);
      fs::create_hard_link(target, name);
    }
    return ForwardingFileSystem::open_path(path);
  }
};

TEST(UploadCopy, WhatIsOpenedIsCheckedAgain) {
  Fixture at;
  SwapOnOpen files;
  files.name = at.documents / "cv.pdf";
  write_bytes(files.name, "cv");
  struct Case {
    fs::path target;
    std::string expected;
  };
  for (const auto& [target, expected] : std::vector<Case>{{at.home.app_data() / "session.json", credential("session.json")},
                                                          {at.home.app_data() / "webview/data/localstorage/app_localhost_0.localstorage",
                                                           credential("webview")}}) {
    files.target = target;
    auto prepared = safety::prepare_upload(files, files.name.string());
    EXPECT_EQ(prepared.ok() ? "-> " + prepared->string() : prepared.error().message, expected);
  }
  EXPECT_FALSE(fs::exists(at.home.app_data() / "uploads") && !fs::is_empty(at.home.app_data() / "uploads"));
  // A file that is gone by the time it is opened cannot be copied.
  auto missing = safety::prepare_upload(platform::system_file_system(), (at.documents / "gone.txt").string());
  EXPECT_EQ(missing.ok() ? "copied" : missing.error().message,
            "Could not read '" + (at.documents / "gone.txt").string() + "' for the upload: No such file or directory");
}

}  // namespace
}  // namespace orvane
