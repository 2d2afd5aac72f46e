// The key store and the session file when the disk fails part-way: every step
// of a rewrite (the folder, the lock, the temporary file, its writing, flushing
// and closing, the rename) is failed in turn through the file-system seam. The
// command must report the failure and the keys saved before must all survive.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/os_error.h"
#include "credentials/commands.h"
#include "platform/fake/forwarding_file_system.h"
#include "support/store_files.h"
#include "platform/fake/seams_of.h"

namespace orvane::credentials {
namespace {
namespace fs = std::filesystem;
using platform::fake::seams_of;
using testing::read_bytes;
using testing::TempHome;

enum class Step { MakeDirs, Lock, Create, Write, Sync, Close, Rename, SyncFolder, Read };

// The host's disk with one step failing with one OS error. A failing write
// first writes half of its bytes, as a disk that fills up part-way does.
class FailingDisk final : public platform::fake::ForwardingFileSystem {
 public:
  FailingDisk(Step step, int code) : step_(step), code_(code) {}

  int failures = 0;

  Status make_dirs(const fs::path& dir, unsigned mode) override {
    if (fails(Step::MakeDirs)) return os_error(code_);
    return ForwardingFileSystem::make_dirs(dir, mode);
  }
  Result<platform::Handle> lock_file(const fs::path& path, unsigned mode) override {
    if (fails(Step::Lock)) return os_error(code_);
    return ForwardingFileSystem::lock_file(path, mode);
  }
  Result<platform::Handle> create_file(const fs::path& path, unsigned mode) override {
    if (fails(Step::Create)) return os_error(code_);
    return ForwardingFileSystem::create_file(path, mode);
  }
  Status write(const platform::Handle& file, std::string_view bytes) override {
    if (!fails(Step::Write)) return ForwardingFileSystem::write(file, bytes);
    ORVANE_TRY(ForwardingFileSystem::write(file, bytes.substr(0, bytes.size() / 2)));
    return os_error(code_);
  }
  Status sync(const platform::Handle& file) override {
    if (fails(Step::Sync)) return os_error(code_);
    return ForwardingFileSystem::sync(file);
  }
  Status close(platform::Handle file) override {
    auto closed = ForwardingFileSystem::close(std::move(file));
    if (fails(Step::Close)) return os_error(code_);  // a late write error, as NFS reports it
    return closed;
  }
  Status rename(const fs::path& from, const fs::path& to) override {
    if (fails(Step::Rename)) return os_error(code_);
    return ForwardingFileSystem::rename(from, to);
  }
  Status sync_folder(const fs::path& dir) override {
    if (fails(Step::SyncFolder)) return os_error(code_);
    return ForwardingFileSystem::sync_folder(dir);
  }
  Result<platform::FileRead> read_file(const platform::Handle& file, uint64_t limit) override {
    if (fails(Step::Read)) return os_error(code_);
    return ForwardingFileSystem::read_file(file, limit);
  }

 private:
  bool fails(Step step) {
    if (step != step_) return false;
    ++failures;
    return true;
  }
  Step step_;
  int code_;
};

CredentialInput key(const std::string& label) { return {"openai", label, "sk-" + label, "sk-...", {}, {}}; }

std::string text_of(const Reply& reply) { return reply.ok() ? reply->dump() : reply.error().message; }

std::vector<std::string> labels(platform::FileSystem& files) {
  std::vector<std::string> out;
  auto listed = credentials_list(seams_of(files));
  EXPECT_TRUE(listed.ok()) << text_of(listed);
  if (listed.ok()) {
    for (const auto& summary : *listed) out.push_back(summary["label"]);
  }
  return out;
}

struct Fault {
  const char* what;
  Step step;
  int code;
  std::string detail;
};

const std::vector<Fault>& rewrite_faults() {
  static const std::vector<Fault> faults = {
      {"the folder cannot be made", Step::MakeDirs, ENOSPC, "No space left on device (os error 28)"},
      {"the lock cannot be taken", Step::Lock, ENOLCK, "No locks available (os error 37)"},
      {"no room for the temporary file", Step::Create, ENOSPC, "No space left on device (os error 28)"},
      {"the disk fills up while writing", Step::Write, ENOSPC, "No space left on device (os error 28)"},
      {"the flush fails", Step::Sync, EIO, "Input/output error (os error 5)"},
      {"closing reports a late error", Step::Close, EIO, "Input/output error (os error 5)"},
      {"the rename fails", Step::Rename, ENOSPC, "No space left on device (os error 28)"},
  };
  return faults;
}

TEST(KeyStoreFaults, AFailedRewriteIsReportedAndLosesNoKey) {
  TempHome home;
  auto& disk = platform::system_file_system();
  ASSERT_TRUE(credentials_save(seams_of(disk), key("Work")).ok());
  ASSERT_TRUE(credentials_save(seams_of(disk), key("Home")).ok());
  const fs::path store = home.app_data() / "credentials.json";
  const std::string before = read_bytes(store);
  const std::string work_id = (*credentials_list(seams_of(disk)))[0]["id"];

  for (const auto& fault : rewrite_faults()) {
    SCOPED_TRACE(fault.what);
    FailingDisk failing(fault.step, fault.code);
    const std::vector<std::pair<const char*, Reply>> replies = {
        {"save", credentials_save(seams_of(failing), key("Travel"))},
        {"delete", credentials_delete(seams_of(failing), work_id)},
        {"set active", credentials_set_active(seams_of(failing), work_id)},
        {"set model", credentials_set_model(seams_of(failing), work_id, "gpt-4o")},
    };
    for (const auto& [name, reply] : replies) {
      EXPECT_EQ(text_of(reply), "Could not access the key store: " + fault.detail) << name;
    }
    EXPECT_EQ(failing.failures, 4) << "every command reached the failing step";
    EXPECT_EQ(read_bytes(store), before) << "the saved keys stay as they were";
    EXPECT_FALSE(fs::exists(home.app_data() / "credentials.json.tmp")) << "no copy left beside the store";
    EXPECT_EQ(labels(disk), (std::vector<std::string>{"Work", "Home"}));
  }

  // A half-written temporary file left by an older version does not stand in the way of the next save.
  testing::write_bytes(home.app_data() / "credentials.json.tmp", "{\"credentials\":[", 0600);
  ASSERT_TRUE(credentials_save(seams_of(disk), key("Travel")).ok());
  EXPECT_EQ(labels(disk), (std::vector<std::string>{"Work", "Home", "Travel"}));
}

TEST(KeyStoreFaults, RevealAnswersTheKeyWhenItsStampCannotBeSaved) {
  TempHome home;
  auto& disk = platform::system_file_system();
  auto saved = credentials_save(seams_of(disk), key("Work"));
  ASSERT_TRUE(saved.ok());
  const std::string before = read_bytes(home.app_data() / "credentials.json");
  for (Step step : {Step::Write, Step::Sync}) {
    FailingDisk failing(step, step == Step::Write ? ENOSPC : EIO);
    EXPECT_EQ(text_of(credentials_reveal(seams_of(failing), (*saved)["id"])), "\"sk-Work\"");
    EXPECT_EQ(failing.failures, 1);
    EXPECT_EQ(read_bytes(home.app_data() / "credentials.json"), before);
  }
}

TEST(KeyStoreFaults, AFailedFolderFlushAfterTheRenameStillCountsAsSaved) {
  TempHome home;
  FailingDisk failing(Step::SyncFolder, EIO);
  EXPECT_TRUE(credentials_save(seams_of(failing), key("Work")).ok());
  EXPECT_EQ(failing.failures, 1);
  EXPECT_EQ(labels(platform::system_file_system()), (std::vector<std::string>{"Work"}));
}

TEST(KeyStoreFaults, AnUnreadableStoreIsReportedNotSetAsideAsCorrupt) {
  TempHome home;
  auto& disk = platform::system_file_system();
  ASSERT_TRUE(credentials_save(seams_of(disk), key("Work")).ok());
  const std::string before = read_bytes(home.app_data() / "credentials.json");
  FailingDisk failing(Step::Read, EIO);
  EXPECT_EQ(text_of(credentials_list(seams_of(failing))),
            "Could not access the key store: Input/output error (os error 5)");
  EXPECT_EQ(text_of(credentials_save(seams_of(failing), key("Home"))),
            "Could not access the key store: Input/output error (os error 5)");
  EXPECT_FALSE(fs::exists(home.app_data() / "credentials.json.corrupt"));
  EXPECT_EQ(read_bytes(home.app_data() / "credentials.json"), before);
  EXPECT_EQ(labels(disk), (std::vector<std::string>{"Work"}));
}

TEST(SessionFileFaults, AFailedRewriteKeepsTheStoredTokens) {
  TempHome home;
  auto& disk = platform::system_file_system();
  ASSERT_TRUE(session_token_save(seams_of(disk), "access-1", "refresh-1").ok());
  const fs::path session = home.app_data() / "session.json";
  const std::string before = read_bytes(session);
  for (const auto& fault : rewrite_faults()) {
    SCOPED_TRACE(fault.what);
    FailingDisk failing(fault.step, fault.code);
    EXPECT_EQ(text_of(session_token_save(seams_of(failing), "access-2", std::nullopt)),
              "Could not access the session file: " + fault.detail);
    EXPECT_FALSE(fs::exists(home.app_data() / "session.json.tmp")) << "no copy left beside the file";
    EXPECT_EQ(failing.failures, 1);
    EXPECT_EQ(read_bytes(session), before);
  }
  EXPECT_EQ(text_of(session_token_load(seams_of(disk))), R"({"access_token":"access-1","refresh_token":"refresh-1"})");
}

}  // namespace
}  // namespace orvane::credentials
