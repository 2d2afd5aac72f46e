// A database the user could never save into again is recovered from: a file
// that is no database at all, or cut short, is set aside (kept, renamed) and a
// new one started, and the page is told once; a connection opened while the
// folder could not be written is opened again once it can, so saves work
// again without a restart.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "database/database.h"
#include "database_test_util.h"
#include "support/mount_namespace.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing::db_file;
using testing::invoke_in_process;
using testing::ok_reply;
using testing::RawDb;
using testing::run_invoke;
using testing::TempHome;

json conversation(const std::string& id) {
  return {{"id", id}, {"title", "T " + id}, {"model", "m"}, {"provider", "p"}, {"workspace", ""}};
}

// A current database holding two conversations with messages, folded into its
// main file so that cutting the file cuts real pages.
void make_full_database(const TempHome& home) {
  for (const std::string id : {"old-1", "old-2"}) {
    ok_reply("db_save_conversation", conversation(id));
    for (int i = 0; i < 40; ++i) {
      ok_reply("db_save_message", {{"id", id + "-m" + std::to_string(i)}, {"conversationId", id}, {"role", "user"},
                                   {"content", std::string(2000, 'c')}, {"tokenCount", 1}, {"toolCall", ""},
                                   {"toolResult", ""}});
    }
  }
  RawDb db(db_file(home));
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void cut_to(const fs::path& file, uintmax_t size) { fs::resize_file(file, size); }

// The whole content of `path` ("" when it is missing).
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DatabaseRecovery, AnUnreadableFileIsSetAsideAndANewOneStarted) {
  struct Case {
    std::string what;
    std::function<void(const TempHome&)> make;
    std::string reason;  // the engine's failure, as the log gives it
  };
  const std::vector<Case> cases = {
      {"a text file",
       [](const TempHome& home) {
         fs::create_directories(db_file(home).parent_path());
         std::ofstream(db_file(home)) << std::string(4096, 'x');
       },
       "cannot read schema version: file is not a database"},
      {"a database cut in half",
       [](const TempHome& home) {
         make_full_database(home);
         cut_to(db_file(home), fs::file_size(db_file(home)) / 2);
       },
       "cannot read schema version: database disk image is malformed"},
      {"a database cut inside its first page",
       [](const TempHome& home) {
         make_full_database(home);
         cut_to(db_file(home), 50);
       },
       "schema migration v1 failed: database disk image is malformed"},
      {"garbage with a log and shared memory beside it",
       [](const TempHome& home) {
         fs::create_directories(db_file(home).parent_path());
         std::ofstream(db_file(home)) << std::string(8192, 'g');
         std::ofstream(db_file(home).string() + "-wal") << std::string(1000, 'w');
         std::ofstream(db_file(home).string() + "-shm") << std::string(32768, '\0');
       },
       "cannot read schema version: file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    c.make(home);
    const std::string bad = read_bytes(db_file(home));
    const std::string log = read_bytes(db_file(home).string() + "-wal");
    const fs::path aside = db_file(home).string() + ".corrupt";

    auto told = run_invoke("db_notice");
    ASSERT_EQ(told.exit_code, 0) << told.out << told.err;
    EXPECT_EQ(json::parse(told.out), "Your conversation history could not be read, so its file was set aside as '" +
                                         aside.string() + "' and a new, empty history was started.");
    EXPECT_NE(told.err.find("ERROR orvane_desktop] Database is unreadable, set aside as '" + aside.string() +
                            "' and started afresh: " + c.reason),
              std::string::npos)
        << told.err;
    EXPECT_TRUE(read_bytes(aside) == bad) << "the unreadable file is kept whole";
    EXPECT_TRUE(read_bytes(aside.string() + "-wal") == log) << "with its log";
    EXPECT_EQ(ok_reply("db_notice"), nullptr) << "told once";

    // Saving works again, in a file that holds nothing of the old one.
    ok_reply("db_save_conversation", conversation("new"));
    const json listed = ok_reply("db_list_conversations", {{"limit", 10}, {"offset", 0}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "new");
  }
}

TEST(DatabaseRecovery, AnyCommandRecoversAndAReadableFileIsNeverSetAside) {
  TempHome home;
  fs::create_directories(db_file(home).parent_path());
  std::ofstream(db_file(home)) << "not a database, and longer than a header would be" << std::string(200, '.');
  EXPECT_EQ(ok_reply("db_list_conversations", {{"limit", 10}, {"offset", 0}}), json::array());
  EXPECT_TRUE(fs::exists(db_file(home).string() + ".corrupt"));
  EXPECT_EQ(ok_reply("db_notice"), nullptr) << "the notice belonged to the process that found the file";

  // Failures that do not come from the file's content leave it where it is.
  ok_reply("db_save_conversation", conversation("kept"));
  fs::remove(db_file(home).string() + ".corrupt");
  {
    RawDb db(db_file(home));
    db.exec("PRAGMA user_version = 3; DROP TABLE messages; CREATE VIEW messages AS SELECT 'id' AS id;");
  }
  EXPECT_EQ(testing::error_reply("db_get_setting", {{"key", "k"}}),
            "schema migration v4 failed: Cannot add a column to a view");
  EXPECT_FALSE(fs::exists(db_file(home).string() + ".corrupt"));
  EXPECT_EQ(RawDb(db_file(home)).text("SELECT id FROM conversations"), "kept");
}

// ---------------------------------------------------------------------------
// A folder that was read-only when the connection opened

constexpr const char* kInsideVariable = "ORVANE_TEST_INSIDE_READ_ONLY_FOLDER";

// Root writes through permissions, so as root the folder becomes a read-only
// bind mount (in a mount namespace of the test's own); anyone else gets modes.
struct ReadOnlyFolder {
  fs::path dir;
  bool mounted = false;

  void set(bool read_only) {
    if (::geteuid() == 0) {
      if (!mounted) {
        ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounted = true;
      }
      const unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
      ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, flags, nullptr), 0) << std::strerror(errno);
    } else {
      for (const auto& entry : fs::directory_iterator(dir)) ::chmod(entry.path().c_str(), read_only ? 0400 : 0600);
      ::chmod(dir.c_str(), read_only ? 0500 : 0700);
    }
  }
};

void saves_work_again_once_writable() {
  TempHome home;
  auto save = [](const std::string& id) { return invoke_in_process("db_save_conversation", conversation(id)); };
  ASSERT_TRUE(save("before").ok());
  database::close_database();  // the app starting while the folder is read-only
  ReadOnlyFolder folder{db_file(home).parent_path()};
  folder.set(true);
  if (::testing::Test::HasFatalFailure()) return;
  auto refused = save("during");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "cannot save conversation: attempt to write a readonly database");
  folder.set(false);
  EXPECT_TRUE(save("during").ok()) << "the read-only connection is not kept once the folder can be written";
  EXPECT_TRUE(save("after").ok());
  auto listed = invoke_in_process("db_list_conversations", {{"limit", 10}, {"offset", 0}});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 3u);
  database::close_database();
}

TEST(DatabaseReadOnlyFolder, Inside) {
  if (std::getenv(kInsideVariable) == nullptr) {
    GTEST_SKIP() << "runs inside a mount namespace of its own, started by DatabaseReadOnlyFolder.SavesWorkAgainOnceWritable";
  }
  saves_work_again_once_writable();
}

TEST(DatabaseReadOnlyFolder, SavesWorkAgainOnceWritable) {
  if (std::getenv(kInsideVariable) != nullptr) GTEST_SKIP() << "already inside";
  if (::geteuid() != 0) {
    saves_work_again_once_writable();
    return;
  }
  testing::expect_passes_in_own_mount_namespace("DatabaseReadOnlyFolder.Inside", kInsideVariable);
}

}  // namespace
}  // namespace orvane
