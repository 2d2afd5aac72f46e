// The vision status and the retired model's commands: the slot chosen by
// memory, the accepted size ranges ends included (files made sparse, so
// gigabyte sizes cost nothing), the runtime archive counted only with a
// complete slot, the tiers, the purge of a real folder, a models entry that is
// a link (never measured or deleted through), and the vision question's checks
// in order, through the real router.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "platform/fake/fake_ocr.h"
#include "platform/host_seams.h"
#include "support/image_files.h"
#include "support/test_env.h"
#include "vision/vlm.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using platform::fake::FakeOcr;

// The one sentence returned by every retired path: the vlm tier's detail, the question after its
// checks pass, and the download and ask commands run through the router.
constexpr const char* kRetired = "Local VLM retired — set a cloud vision provider in Settings → Vision";

// The models folder is the app-data folder's, under the test's own home.
struct Machine {
  // Set in SetUp to the models folder under the temporary home's app-data folder. SetUp does not
  // create this folder.
  fs::path folder;
  // Defaults of 16384 MB and 8 threads. Tests change them between calls, and the seam lambdas read
  // them at call time.
  uint64_t ram_mb = 16384;
  uint32_t threads = 8;
  FakeOcr ocr;

  // Joins the real file system, the fake OCR and the two machine queries. The lambdas capture
  // this, so the Machine must outlive the seams they are used with.
  platform::HostSeams seams() {
    platform::HostSeams s;
    s.files = &platform::system_file_system();
    s.ocr = &ocr;
    s.machine.total_ram_mb = [this] { return ram_mb; };
    s.machine.cpu_threads = [this] { return threads; };
    return s;
  }
  // Builds fresh seams on each call, so a change to ram_mb or threads shows in the next status.
  json status() { return vision::vision_status(seams()).value(); }
  Reply purge() { return vision::vision_models_purge(seams()); }
};

// A sparse file of `size` bytes, as `truncate -s` makes it.
void sparse(const fs::path& path, uint64_t size) {
  // Creates the parent folders, then an empty file, and then resize_file extends it to `size`
  // bytes without writing any data.
  fs::create_directories(path.parent_path());
  std::ofstream(path).close();
  fs::resize_file(path, size);
}

// Each test gets its own home with an app-data folder but no models folder, so status and purge
// start from an absent folder.
class VisionStatus : public ::testing::Test {
 protected:
  testing::TempHome home;
  Machine machine;
  void SetUp() override {
    fs::create_directories(home.app_data());
    machine.folder = home.app_data() / "models";
  }
  // Neither an absolute XDG_DATA_HOME nor a HOME: no data folder (the home puts both back).
  static void lose_data_dir() {
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::unsetenv("HOME");
  }
};

// The cases show the slot boundaries: 12000 MB and above chooses the first slot, 6000 to 11999 MB
// chooses the second, and below 6000 MB chooses none with 0 expected bytes. Each boundary is
// tested on both sides.
TEST_F(VisionStatus, MemoryChoosesTheSlot) {
  struct Case {
    uint64_t ram_mb;
    const char* spec;
    uint64_t expected;
  };
  for (const Case& c : {Case{16384, "smolvlm-gui-2b", 1975000000}, Case{12000, "smolvlm-gui-2b", 1975000000},
                        Case{11999, "qwen-vl-3b", 3200000000}, Case{8192, "qwen-vl-3b", 3200000000},
                        Case{6000, "qwen-vl-3b", 3200000000}, Case{5999, "none", 0}, Case{4096, "none", 0},
                        Case{0, "none", 0}}) {
    machine.ram_mb = c.ram_mb;
    const json status = machine.status();
    EXPECT_EQ(status["models_spec_id"], c.spec) << c.ram_mb;
    EXPECT_EQ(status["models_expected_bytes"], c.expected) << c.ram_mb;
    // The memory is echoed as given, including 0.
    EXPECT_EQ(status["total_ram_mb"], c.ram_mb);
  }
}

TEST_F(VisionStatus, RecordShapeTiersAndProcessorFloor) {
  // A thread count of 0 is reported as 1.
  machine.threads = 0;
  json status = machine.status();
  std::vector<std::string> keys;
  for (const auto& item : status.items()) keys.push_back(item.key());
  // The keys are compared as an ordered list, so the record's field order is part of what is
  // checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"tiers", "total_ram_mb", "cpu_threads", "machine_note", "models_spec_id",
                                            "models_downloaded", "models_bytes", "models_expected_bytes"}));
  EXPECT_EQ(status["cpu_threads"], 1);
  EXPECT_EQ(status["machine_note"], "");
  json tiers = json::array();
  tiers.push_back({{"id", "uia"}, {"available", true}, {"detail", "Accessibility tree (AT-SPI) — exact control boxes"}});
  tiers.push_back(
      {{"id", "ocr"}, {"available", true}, {"detail", "Tesseract text recognition (installed language packs)"}});
  tiers.push_back({{"id", "vlm"}, {"available", false}, {"detail", kRetired}});
  // Comparing dumps makes the key order inside each tier count as well.
  EXPECT_EQ(status["tiers"].dump(), tiers.dump());

  // An empty language list and a failed listing give the same unavailable ocr tier and the same
  // sentence.
  for (bool fails : {false, true}) {
    machine.ocr.installed.clear();
    machine.ocr.languages_error = fails ? std::optional<std::string>("cannot list OCR languages: x") : std::nullopt;
    status = machine.status();
    EXPECT_EQ(status["tiers"][1]["available"], false);
    EXPECT_EQ(status["tiers"][1]["detail"],
              "No OCR language packs installed — install a Tesseract language pack such as tesseract-ocr-eng");
  }
}

// At 8192 MB the second slot is chosen. The cases show its model accepted from 1,600,000,000 to
// 2,200,000,000 bytes and its projector from 1,100,000,000 to 1,500,000,000, both ends included.
TEST_F(VisionStatus, SlotFilesAreJudgedByTheirAcceptedSizes) {
  machine.ram_mb = 8192;  // qwen-vl-3b
  const fs::path model = machine.folder / "Qwen2.5-VL-3B-Instruct-Q4_K_M.gguf";
  const fs::path projector = machine.folder / "mmproj-Qwen2.5-VL-3B-Instruct-f16.gguf";
  const fs::path archive = machine.folder / "llama-b10809-bin-win-cpu-x64.zip";
  struct Case {
    const char* name;
    uint64_t model, projector;  // 0: absent
    bool downloaded;
    uint64_t bytes;
  };
  // A 5000-byte archive stays in place for every case. It is added to the byte total only when
  // both slot files are in range, so the upper ends give 2,200,000,000 + 1,500,000,000 + 5000 =
  // 3,700,005,000, while a model one byte too large gives 3,700,000,001.
  sparse(archive, 5000);
  for (const Case& c : {
           Case{"both at the upper ends", 2200000000, 1500000000, true, 3700005000},
           Case{"both at the lower ends", 1600000000, 1100000000, true, 2700005000},
           Case{"model one byte too large", 2200000001, 1500000000, false, 3700000001},
           Case{"projector one byte too small", 1600000000, 1099999999, false, 2699999999},
           Case{"projector missing", 2000000000, 0, false, 2000000000},
       }) {
    // Both files are removed before each case so that sizes from the previous case do not carry
    // over. Removing an absent path does not throw.
    fs::remove(model);
    fs::remove(projector);
    if (c.model) sparse(model, c.model);
    if (c.projector) sparse(projector, c.projector);
    const json status = machine.status();
    EXPECT_EQ(status["models_downloaded"], c.downloaded) << c.name;
    EXPECT_EQ(status["models_bytes"], c.bytes) << c.name;
  }

  // Without a slot nothing is looked at.
  machine.ram_mb = 4096;
  // At 4096 MB there is no slot, so even the archive in the folder is not counted.
  EXPECT_EQ(machine.status()["models_bytes"], 0);
  // Without an app-data folder the names are looked up as relative paths, and are absent here.
  machine.ram_mb = 8192;
  lose_data_dir();
  EXPECT_EQ(machine.status()["models_bytes"], 0);
}

TEST_F(VisionStatus, ALinkedModelsFolderOrFileIsNotFollowed) {
  machine.ram_mb = 16384;
  const fs::path elsewhere = home.home() / "elsewhere";
  sparse(elsewhere / "smolagents_SmolVLM2-2.2B-Instruct-Agentic-GUI-Q4_K_M.gguf", 1200000000);
  sparse(elsewhere / "mmproj-smolagents_SmolVLM2-2.2B-Instruct-Agentic-GUI-f16.gguf", 800000000);
  // The models folder itself is a link to a folder holding both files at in-range sizes. Status
  // reports nothing, so the link is not followed.
  fs::create_directory_symlink(elsewhere, machine.folder);
  json status = machine.status();
  EXPECT_EQ(status["models_bytes"], 0);
  EXPECT_EQ(status["models_downloaded"], false);

  // Then the folder is real, the model file inside it is a link, and the projector is a real file.
  // Only the projector's 800,000,000 bytes count, and the slot is not complete.
  fs::remove(machine.folder);
  fs::create_directory(machine.folder);
  fs::create_symlink(elsewhere / "smolagents_SmolVLM2-2.2B-Instruct-Agentic-GUI-Q4_K_M.gguf",
                     machine.folder / "smolagents_SmolVLM2-2.2B-Instruct-Agentic-GUI-Q4_K_M.gguf");
  sparse(machine.folder / "mmproj-smolagents_SmolVLM2-2.2B-Instruct-Agentic-GUI-f16.gguf", 800000000);
  status = machine.status();
  EXPECT_EQ(status["models_bytes"], 800000000);
  EXPECT_EQ(status["models_downloaded"], false);
}

TEST_F(VisionStatus, PurgeMeasuresAndDeletesTheFolder) {
  // With no models folder, purge reports 0 bytes.
  EXPECT_EQ(machine.purge().value(), 0);

  for (const char* name : {"a.gguf", "b.gguf", "nested/c.bin"}) sparse(machine.folder / name, 100);
  // Three files of 100 bytes, one of them nested, give 300, and the folder is gone afterwards.
  EXPECT_EQ(machine.purge().value(), 300);
  EXPECT_FALSE(fs::exists(machine.folder));

  // A file of that name is no folder: left alone.
  std::ofstream(machine.folder) << "x";
  // A regular file at the folder's path is measured as 0 and left in place.
  EXPECT_EQ(machine.purge().value(), 0);
  EXPECT_TRUE(fs::exists(machine.folder));
  fs::remove(machine.folder);

  lose_data_dir();
  // With neither an absolute XDG_DATA_HOME nor a HOME, purge fails with this sentence.
  EXPECT_EQ(machine.purge().error().message,
            "no local data directory on this system");
}

TEST_F(VisionStatus, PurgeOfALinkRemovesTheLinkAloneAndNeverMeasuresItsTarget) {
  const fs::path elsewhere = home.home() / "user-files";
  sparse(elsewhere / "precious.bin", 1000000);
  fs::create_directory_symlink(elsewhere, machine.folder);
  // On Linux, a symbolic link's own size is the length of its target path, so this is the figure
  // purge must report when it measures the link rather than the target.
  const auto link_size = static_cast<int64_t>(fs::read_symlink(machine.folder).string().size());
  EXPECT_EQ(machine.purge().value(), link_size);
  // symlink_status looks at the link itself, so even a dangling link left behind would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(machine.folder)));
  EXPECT_EQ(fs::file_size(elsewhere / "precious.bin"), 1000000U);

  // A link inside the folder goes with the folder; its target stays.
  fs::create_directory(machine.folder);
  sparse(machine.folder / "own.bin", 10);
  fs::create_directory_symlink(elsewhere, machine.folder / "inner");
  const json purged = machine.purge().value();
  // own.bin is 10 bytes, and the inner link is measured as a link. A total below 1000 shows the
  // 1,000,000-byte target was not measured.
  EXPECT_LT(purged.get<uint64_t>(), 1000);
  EXPECT_FALSE(fs::exists(machine.folder));
  EXPECT_EQ(fs::file_size(elsewhere / "precious.bin"), 1000000U);
}

TEST_F(VisionStatus, PurgeFailureSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes from a read-only folder";
  sparse(machine.folder / "locked" / "f.bin", 10);
  // With read and execute only, the locked folder's entry f.bin cannot be unlinked, so the purge
  // fails partway.
  fs::permissions(machine.folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const Reply reply = machine.purge();
  // Permissions are restored before any assertion can end the test, so the folder can be deleted
  // again afterwards.
  fs::permissions(machine.folder / "locked", fs::perms::owner_all);
  ASSERT_FALSE(reply.ok());
  // rfind with position 0 matches only at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(reply.error().message.rfind("cannot delete models dir: ", 0), 0U) << reply.error().message;
}

// A data URL holding a 40x30 all-white PNG, used wherever a valid image is needed.
std::string png_data_url() {
  return "data:image/png;base64," +
         base64_encode(testing::encode_file(testing::solid(40, 30, 0xffffffffU), testing::FileFormat::Png));
}

// Each case fails at the first check it breaks: prompt blank, prompt length, image missing,
// base64, PNG. A case that passes every check gets the retired sentence.
TEST(VisionAsk, ChecksInOrderThenTheRetiredSentence) {
  const std::string png = png_data_url();
  struct Case {
    const char* name;
    std::string prompt, image, reply;
  };
  const std::string chars2000(2000, 'a');
  std::string accented2000;
  for (int i = 0; i < 2000; ++i) accented2000 += "é";
  for (const Case& c : {
           // The length limit is in characters, not bytes. 2000 "é" are 4000 bytes and still pass,
           // while 2001 ASCII characters fail.
           Case{"blank prompt before the image", "   ", "", "a vision question needs a prompt"},
           Case{"2,001 characters", chars2000 + "b", png, "vision prompt exceeds 2000 chars"},
           Case{"2,000 two-byte characters are within", accented2000, png, kRetired},
           Case{"no image", "what is this?", "", "vision needs an image"},
           Case{"not base64", "what is this?", "data:image/png;base64,@@@", "image is not valid base64"},
           Case{"not an image", "what is this?", base64_encode("hello"), "image is not a readable PNG"},
           Case{"valid", "  what is this?  ", png, kRetired},
       }) {
    const Reply reply = vision::ask_vlm_checks(c.prompt, c.image);
    ASSERT_FALSE(reply.ok()) << c.name;
    EXPECT_EQ(reply.error().message, c.reply) << c.name;
  }
}

// Runs the commands in a separate invoke process. The --list rows must match exactly, including
// mode and argument names.
TEST(VisionCommands, ThroughTheRouter) {
  testing::TempHome home;
  auto listed = testing::run_invoke("--list");
  for (const char* row : {R"({"name":"vision_status","mode":"async","args":[]})",
                          R"({"name":"vision_models_purge","mode":"async","args":[]})",
                          R"({"name":"download_vlm_model","mode":"async","args":[]})",
                          R"({"name":"vision_ask_vlm","mode":"async","args":["prompt","imageBase64"]})"}) {
    EXPECT_NE(listed.out.find(row), std::string::npos) << row;
  }

  auto retired = testing::run_invoke("download_vlm_model");
  EXPECT_EQ(retired.exit_code, 1);
  EXPECT_EQ(retired.out, kRetired);

  auto ask = testing::run_invoke("vision_ask_vlm", json{{"prompt", "describe"}, {"imageBase64", png_data_url()}}.dump());
  EXPECT_EQ(ask.exit_code, 1);
  EXPECT_EQ(ask.out, kRetired);

  // The status is read from the real machine, so only the floors are checked: at least 1 thread
  // and more than 0 MB.
  auto status = testing::run_invoke("vision_status");
  ASSERT_EQ(status.exit_code, 0) << status.out;
  const json record = json::parse(status.out);
  EXPECT_GE(record["cpu_threads"].get<uint32_t>(), 1U);
  EXPECT_GT(record["total_ram_mb"].get<uint64_t>(), 0U);

  // A 4096-byte sparse file under the temporary home's models folder. The purge prints its byte
  // count and removes the folder.
  sparse(home.app_data() / "models" / "x.gguf", 4096);
  auto purge = testing::run_invoke("vision_models_purge");
  EXPECT_EQ(purge.out, "4096");
  EXPECT_FALSE(fs::exists(home.app_data() / "models"));
}

}  // namespace
}  // namespace orvane
