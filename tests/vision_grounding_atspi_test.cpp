// Grounding against the real accessibility bus and the real recognition
// engine: each test starts its own Xvfb and its own D-Bus session (so the
// accessibility bus and its registry are the test's alone), and a small GTK
// window (tests/support/grounding_fixture.py) shows buttons or a painted word.
// Covered: a unique button found by element search with the exact reply, one
// added while the search retries, two similar buttons left to text recognition,
// a painted word found by text recognition (also on a black desktop, on a busy
// wallpaper, and light on dark), a trailing role word and a word inside a
// label, a display id that does not exist, an empty language folder, a stopped
// (hung) program that cannot hold the search, a program's own window left out
// of both tiers while the programs it started are found, and a word on the top window of a cascade of application
// windows, where every window below shows the same word's place covered; the
// buttons of a classic X program (xmessage), found by their labels and pressed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "platform/accessibility_tree.h"
#include "platform/display_source.h"
#include "platform/ocr_engine.h"
#include "support/test_env.h"
#include "support/x_server.h"
#include "vision/grounding.h"

namespace orvane {
namespace {
using namespace std::chrono_literals;
using testing::LineProcess;
using testing::XServer;

const std::string kRetired = "Local VLM retired — set a cloud vision provider in Settings → Vision";

// A private X server with a white root (or as given), and a private D-Bus session on it.
struct Session {
  std::unique_ptr<XServer> server = XServer::start_xvfb("1600x1000x24");
  std::unique_ptr<LineProcess> bus;
  std::string bus_address;

  explicit Session(const std::vector<std::string>& root = {"-solid", "white"}) {
    paint_root(root);
    bus = std::make_unique<LineProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
        std::map<std::string, std::string>{{"DISPLAY", server->display()}});
    auto line = bus->next_line(10s);
    EXPECT_TRUE(line.has_value()) << "the session bus did not start";
    bus_address = line.value_or("");
  }
  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", server->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus_address}};
  }
  void paint_root(const std::vector<std::string>& how) const {
    std::vector<std::string> argv{"xsetroot"};
    argv.insert(argv.end(), how.begin(), how.end());
    EXPECT_EQ(testing::run_with_env(argv, {{"DISPLAY", server->display()}}), 0);
  }
  // One command through orvane-invoke in this session: "-> reply" or the sentence.
  std::string call(const json& args, std::map<std::string, std::optional<std::string>> extra = {}) const {
    for (const auto& [k, v] : env()) extra.emplace(k, v);
    auto result = testing::run_invoke("ground_target", args.dump(), extra);
    return result.exit_code == 0 ? "-> " + result.out : result.out;
  }
};

struct Fixture {
  std::unique_ptr<LineProcess> process;
  json ready;
  Fixture(const Session& session, const std::vector<std::string>& flags) {
    std::vector<std::string> argv{"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/grounding_fixture.py"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto env = session.env();
    env["GDK_BACKEND"] = "x11";
    env["NO_AT_BRIDGE"] = "0";
    process = std::make_unique<LineProcess>(argv, env);
    auto line = process->next_line(20s);
    EXPECT_TRUE(line.has_value()) << "the fixture window did not come up";
    if (line) ready = json::parse(*line);
    // The bridge registers with the accessibility registry as the window maps.
    std::this_thread::sleep_for(500ms);
  }
  json part(const std::string& name) const { return ready["parts"][name]; }
  pid_t pid() const { return ready["pid"].get<pid_t>(); }
};

json target(const std::string& text, const std::string& description = "the target") {
  return {{"target", {{"text", text}, {"description", description}}}};
}

bool inside(const json& reply, const json& rect) {
  const int x = reply["point"]["x"], y = reply["point"]["y"];
  const int rx = rect[0], ry = rect[1], rw = rect[2], rh = rect[3];
  return x >= rx && x < rx + rw && y >= ry && y < ry + rh;
}

json parsed(const std::string& out) {
  EXPECT_TRUE(out.starts_with("-> ")) << out;
  return out.starts_with("-> ") ? json::parse(out.substr(3)) : json();
}

TEST(GroundingAtspi, UniqueButtonByElementSearch) {
  Session session;
  Fixture window(session, {"--button", "Save", "--button", "Open"});
  const json rect = window.part("Save");
  const int left = rect[0], top = rect[1], width = rect[2], height = rect[3];
  auto box = vision::box_to_region_units(left, top, left + width, top + height, 0, 0, 1600, 1000);
  ASSERT_TRUE(box.has_value());
  const auto expected = vision::finish_grounding(" Save the file ", *box, {left + width / 2, top + height / 2}, 0.95F,
                                                 "uia", "unique on-screen match via uia");
  EXPECT_EQ(session.call(target("save", " Save the file ")), "-> " + vision::grounding_json(expected).dump());
}

TEST(GroundingAtspi, ElementAddedWhileTheSearchRetries) {
  Session session;
  Fixture window(session, {"--button", "Open", "--later", "1.2:Export"});
  const std::string out = session.call(target("Export"));
  auto added = window.process->next_line(5s);
  ASSERT_TRUE(added.has_value());
  const json reply = parsed(out);
  EXPECT_EQ(reply["source"], "uia");
  EXPECT_TRUE(inside(reply, json::parse(*added)["rect"])) << out << " " << *added;
}

TEST(GroundingAtspi, SaveAndSaveAsLeaveItToTextRecognition) {
  Session session;
  Fixture window(session, {"--button", "Save", "--button", "Save As"});
  // Element search finds two; of the words text recognition reads, the one
  // inside "Save As" is not the Save button's.
  const json save = parsed(session.call(target("Save")));
  EXPECT_EQ(save["source"], "ocr");
  EXPECT_TRUE(inside(save, window.part("Save"))) << save.dump();
  // The longer name is unique to element search.
  const json reply = parsed(session.call(target("Save As")));
  EXPECT_EQ(reply["source"], "uia");
  EXPECT_TRUE(inside(reply, window.part("Save As")));
}

TEST(GroundingAtspi, PaintedWordByTextRecognition) {
  Session session;
  Fixture window(session, {"--button", "Open", "--paint", "Harbor"});
  const json reply = parsed(session.call(target("harbor")));
  EXPECT_EQ(reply["source"], "ocr");
  EXPECT_EQ(reply["confidence"].get<double>(), 0.8999999761581421);
  EXPECT_TRUE(inside(reply, window.part("paint"))) << reply.dump();
}

TEST(GroundingAtspi, MissingDisplayAndMissingLanguages) {
  Session session;
  Fixture window(session, {"--paint", "Harbor"});
  EXPECT_EQ(session.call({{"target", {{"text", "Harbor"}, {"description", "d"}}}, {"displayId", 4242}}),
            "no display matches the requested id");

  testing::TempHome home;
  const auto empty = home.home() / "tessdata";
  std::filesystem::create_directories(empty);
  std::map<std::string, std::optional<std::string>> env{{"TESSDATA_PREFIX", empty.string()},
                                                        {"ORVANE_LOG", "orvane_desktop::vision=warn"}};
  for (const auto& [k, v] : session.env()) env.emplace(k, v);
  auto result = testing::run_invoke("ground_target", target("Harbor").dump(), env);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "Nothing on screen matches \"Harbor\". " + kRetired);
  EXPECT_NE(result.err.find("WARN orvane_desktop::vision] OCR tier unavailable, continuing without it: no OCR "
                            "language packs installed — install a Tesseract language pack such as "
                            "tesseract-ocr-eng"),
            std::string::npos)
      << result.err;
}

TEST(GroundingAtspi, NoAccessibilityBusStillReadsText) {
  Session session;
  Fixture window(session, {"--paint", "Harbor"});
  std::map<std::string, std::optional<std::string>> env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                                        {"ORVANE_LOG", "orvane_desktop::vision=warn"}};
  for (const auto& [k, v] : session.env()) env.emplace(k, v);
  auto result = testing::run_invoke("ground_target", target("Harbor").dump(), env);
  ASSERT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(json::parse(result.out)["source"], "ocr");
  EXPECT_NE(result.err.find("WARN orvane_desktop::vision] element search unavailable, continuing without it: "),
            std::string::npos)
      << result.err;
}

TEST(GroundingAtspi, WordOnTheTopWindowOfACascade) {
  Session session({"-solid", "black"});
  for (const std::string root : {"black", "white"}) {
    session.paint_root({"-solid", root});
    // Every window paints the word at the same place: only the top one's is seen.
    auto env = session.env();
    env["GDK_BACKEND"] = "x11";
    env["NO_AT_BRIDGE"] = "1";
    LineProcess windows({"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/app_windows_fixture.py", "--count",
                         "8", "--target", "Falcon", "--dark", "3"},
                        env);
    auto line = windows.next_line(20s);
    ASSERT_TRUE(line.has_value()) << "the windows did not come up";
    std::this_thread::sleep_for(300ms);
    const json top = json::parse(*line)["targets"].back();
    std::map<std::string, std::optional<std::string>> no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    for (const auto& [k, v] : session.env()) no_bus.emplace(k, v);
    auto result = testing::run_invoke("ground_target", target("Falcon").dump(), no_bus);
    ASSERT_EQ(result.exit_code, 0) << root << ": " << result.out;
    const json reply = json::parse(result.out);
    EXPECT_EQ(reply["source"], "ocr") << root;
    EXPECT_TRUE(inside(reply, top)) << root << ": " << result.out;
  }
}

TEST(GroundingAtspi, ClassicProgramsButtonsByTheirLabels) {
  // xmessage draws its buttons in small bitmap text inside rounded borders,
  // and tells no accessibility bus of them: only text recognition finds them.
  Session session;
  LineProcess message({"/usr/bin/xmessage", "-print", "-geometry", "+500+300", "-buttons", "Rename photos:0,Dismiss:1",
                       "The photos from the trip are ready."},
                      session.env());
  std::map<std::string, std::optional<std::string>> x_env;
  for (const auto& [k, v] : session.env()) x_env.emplace(k, v);
  std::optional<json> rect;
  for (int i = 0; i < 200 && !rect; ++i) {  // until it maps, up to 20 s
    const auto info = testing::run_program({"/usr/bin/xwininfo", "-name", "xmessage"}, x_env);
    if (info.exit_code == 0 && info.out.find("IsViewable") != std::string::npos) {
      const auto number = [&info](const std::string& label) {
        return std::stoi(info.out.substr(info.out.find(label) + label.size()));
      };
      rect = json::array({number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
                          number("Height:")});
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(rect.has_value()) << "xmessage did not come up";
  std::this_thread::sleep_for(300ms);  // drawn

  const json dismiss = parsed(session.call(target("Dismiss", "Dismiss button")));
  EXPECT_EQ(dismiss["source"], "ocr");
  EXPECT_TRUE(inside(dismiss, *rect)) << dismiss.dump() << " " << rect->dump();
  const json rename = parsed(session.call(target("Rename photos", "Rename photos button")));
  ASSERT_EQ(rename["source"], "ocr") << rename.dump();
  ASSERT_TRUE(inside(rename, *rect)) << rename.dump() << " " << rect->dump();
  EXPECT_LT(rename["point"]["x"].get<int>(), dismiss["point"]["x"].get<int>());

  // The point is the button's: pressing there is pressing "Rename photos".
  const std::string x = std::to_string(rename["point"]["x"].get<int>());
  const std::string y = std::to_string(rename["point"]["y"].get<int>());
  ASSERT_EQ(testing::run_program({"/usr/bin/xdotool", "mousemove", x, y, "click", "1"}, x_env).exit_code, 0);
  EXPECT_EQ(message.next_line(20s), std::optional<std::string>("Rename photos"));
}

// A noisy wallpaper in two contrasting colours, as an X bitmap file.
std::filesystem::path busy_wallpaper(const std::filesystem::path& folder) {
  const auto path = folder / "busy.xbm";
  std::ofstream out(path);
  out << "#define busy_width 64\n#define busy_height 64\nstatic unsigned char busy_bits[] = {";
  uint32_t state = 12345;
  for (int i = 0; i < 64 * 64 / 8; ++i) {
    state = state * 1103515245U + 12345U;
    // Short lines: the X bitmap reader refuses long ones.
    out << (i == 0 ? "" : ",") << (i % 12 == 0 ? "\n" : "") << "0x" << std::hex << ((state >> 16) & 0xff) << std::dec;
  }
  out << "};\n";
  return path;
}

TEST(GroundingAtspi, LightWindowOnDarkDesktopAndOnABusyWallpaper) {
  Session session({"-solid", "black"});
  Fixture light(session, {"--y", "300", "--paint", "Proceed"});
  const json on_black = parsed(session.call(target("Proceed")));
  EXPECT_EQ(on_black["source"], "ocr");
  EXPECT_TRUE(inside(on_black, light.part("paint"))) << on_black.dump();

  testing::TempHome home;
  session.paint_root({"-bitmap", busy_wallpaper(home.home()).string(), "-fg", "#d0d0d0", "-bg", "#303030"});
  const json on_wallpaper = parsed(session.call(target("Proceed")));
  EXPECT_TRUE(inside(on_wallpaper, light.part("paint"))) << on_wallpaper.dump();
}

TEST(GroundingAtspi, DarkWindowOnLightDesktop) {
  Session session;
  Fixture dark(session, {"--x", "800", "--y", "300", "--dark", "--paint", "Harbor"});
  const json on_white = parsed(session.call(target("Harbor")));
  EXPECT_TRUE(inside(on_white, dark.part("paint"))) << on_white.dump();
}

TEST(GroundingAtspi, RoleWordsAndTheWordInsideALabel) {
  Session session;
  Fixture window(session, {"--label", "Type a note and press Save", "--button", "Save"});
  // "Save button" names the button; the label's name holds "Save" too.
  const json by_role = parsed(session.call({{"target", {{"description", "Save button"}}}}));
  EXPECT_EQ(by_role["source"], "uia");
  EXPECT_TRUE(inside(by_role, window.part("Save"))) << by_role.dump();
  // Without the role word: two elements; the label's word is not the button.
  const std::string plain = session.call(target("Save"));
  if (plain.starts_with("-> ")) {
    EXPECT_TRUE(inside(parsed(plain), window.part("Save"))) << plain;
  } else {
    EXPECT_EQ(plain, "More than one thing on screen matches \"Save\" (2 found), so none was chosen. " + kRetired);
  }
}

// In this process, so the second call shares the first one's lock.
struct InProcess {
  platform::HostSeams seams = app::system_seams();
  explicit InProcess(const Session& session) {
    for (const auto& [k, v] : session.env()) setenv(k.c_str(), v.c_str(), 1);
    // The fixtures are this test's children, so they would count as this
    // program's own processes; here only the test itself stands for the app.
    seams.own_processes = [] { return std::set<int64_t>{getpid()}; };
  }
  std::string ground(const std::string& text) {
    auto reply = vision::ground_target(seams, {text, std::nullopt, "d"}, std::nullopt);
    return reply.ok() ? "-> " + reply->dump() : reply.error().message;
  }
};

TEST(GroundingAtspi, HungProgramCannotHoldTheSearch) {
  Session session;
  Fixture window(session, {"--button", "Save", "--button", "Open"});
  InProcess host(session);
  ASSERT_EQ(kill(window.pid(), SIGSTOP), 0);
  auto first = std::async(std::launch::async, [&] { return host.ground("Save"); });
  const bool ended = first.wait_for(30s) == std::future_status::ready;
  kill(window.pid(), SIGCONT);
  ASSERT_TRUE(ended) << "the search waited on the stopped program";
  // Its pixels are still on screen, so text recognition may decide; element search cannot.
  const std::string stopped = first.get();
  EXPECT_EQ(stopped.find(R"("source":"uia")"), std::string::npos) << stopped;

  const json reply = parsed(host.ground("Save"));
  EXPECT_EQ(reply["source"], "uia");
  EXPECT_TRUE(inside(reply, window.part("Save")));
}

TEST(GroundingAtspi, ProgramsThisOneStartedAreFound) {
  Session session;
  // The fixture is this test's child, as a browser or an editor the app starts is the app's.
  Fixture started(session, {"--x", "300", "--button", "Save", "--paint", "Harbor"});
  for (const auto& [k, v] : session.env()) setenv(k.c_str(), v.c_str(), 1);
  const platform::HostSeams seams = app::system_seams();
  const auto ground = [&](const std::string& text) {
    auto reply = vision::ground_target(seams, {text, std::nullopt, "d"}, std::nullopt);
    return reply.ok() ? "-> " + reply->dump() : reply.error().message;
  };
  const json by_element = parsed(ground("Save"));
  EXPECT_EQ(by_element["source"], "uia");
  EXPECT_TRUE(inside(by_element, started.part("Save"))) << by_element.dump();
  const json by_text = parsed(ground("Harbor"));
  EXPECT_EQ(by_text["source"], "ocr");
  EXPECT_TRUE(inside(by_text, started.part("paint"))) << by_text.dump();
}

TEST(GroundingAtspi, OwnProgramsWindowIsLeftOut) {
  Session session;
  Fixture mine(session, {"--button", "Save", "--paint", "Harbor"});
  Fixture other(session, {"--x", "700", "--button", "Save", "--paint", "Harbor"});
  InProcess host(session);
  host.seams.own_processes = [&] { return std::set<int64_t>{mine.pid()}; };  // as if that window were this program's
  const json by_element = parsed(host.ground("Save"));
  EXPECT_EQ(by_element["source"], "uia");
  EXPECT_TRUE(inside(by_element, other.part("Save"))) << by_element.dump();
  const json by_text = parsed(host.ground("Harbor"));
  EXPECT_EQ(by_text["source"], "ocr");
  EXPECT_TRUE(inside(by_text, other.part("paint"))) << by_text.dump();

  host.seams.own_processes = [] { return std::set<int64_t>{}; };
  EXPECT_EQ(host.ground("Save"), "More than one thing on screen matches \"Save\" (2 found), so none was chosen. " + kRetired);
}

}  // namespace
}  // namespace orvane
