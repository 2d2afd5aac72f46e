// The grounding pipeline over scripted displays, recognition and accessibility
// tree: the unit conversions, rounding and word matching as tables; the tiers'
// order and every rejection; the element walk's depth, matching, retries (on a
// virtual clock) and failures; this program's own application and windows left
// out; the lock never taken for a target without text and never left held by a
// search that died; and the image a model would be given.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <future>
#include <limits>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "core/log.h"
#include "image/image_codec.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_ocr.h"
#include "vision/grounding.h"

namespace orvane {
namespace {
using namespace std::chrono_literals;
using platform::ElementBox;
using platform::EngineWord;
using platform::Monitor;
using platform::fake::FakeAccessibility;
using platform::fake::FakeApp;
using platform::fake::FakeDisplay;
using platform::fake::FakeElement;
using platform::fake::FakeOcr;
using vision::SemanticTarget;
using vision::UnitBox;

// The sentence that ends every rejection from the model tier; `nothing` and `several` append it,
// and other tests add it by hand, so one change here moves every expected model-tier reply.
const std::string kRetired = "Local VLM retired — set a cloud vision provider in Settings → Vision";
// The process id that `Desk` reports as this program's own. Applications, windows and screen text
// that belong to it are left out of the search in the tests below.
constexpr int64_t kOwnPid = 4242;
constexpr int64_t kWebPid = 4250;  // WebKit's web process, below the host

// The model tier's rejection, after what the screen showed.
std::string nothing(const std::string& text) { return "Nothing on screen matches \"" + text + "\". " + kRetired; }
// Builds the model tier's reply when a tier found `count` candidates; every test here passes 2,
// the count the pipeline reports for two candidates.
std::string several(const std::string& text, int count) {
  return "More than one thing on screen matches \"" + text + "\" (" + std::to_string(count) +
         " found), so none was chosen. " + kRetired;
}

// ---- Conversions, rounding and matching -----------------------------------------

TEST(GroundingFusion, BoxToRegionUnits) {
  // `rect` is left, top, right, bottom in desktop pixels; x, y, width and height describe the
  // region it is measured against. `units` is the expected box in thousandths of the region, or
  // nullopt when the box is rejected.
  struct Case {
    std::string name;
    std::array<int32_t, 4> rect;
    int32_t x, y;
    int64_t width, height;
    std::optional<UnitBox> units;
  };
  // Units are truncated, not rounded. In the first row 101 * 1000 / 1920 = 52.6 becomes 52 and 81
  // * 1000 / 1080 = 75. In the off-origin row the region starts at -1920, so -960 lies 960 pixels
  // in, and 960 * 1000 / 3840 = 250. A one-pixel box on a 4,000-wide region gives 500 and 500.25,
  // which truncates to 500, so left equals right.
  const std::vector<Case> cases = {
      {"centre of a 1920x1080 desktop", {101, 50, 200, 81}, 0, 0, 1920, 1080, UnitBox{52, 46, 104, 75}},
      {"remainders dropped", {1, 1, 3, 3}, 0, 0, 1000, 3, UnitBox{1, 333, 3, 1000}},
      {"whole region", {0, 0, 1920, 1080}, 0, 0, 1920, 1080, UnitBox{0, 0, 1000, 1000}},
      {"region not at the origin", {-1920, 0, -960, 540}, -1920, 0, 3840, 1080, UnitBox{0, 0, 250, 500}},
      {"one pixel wide on 4,000 collapses", {2000, 10, 2001, 20}, 0, 0, 4000, 100, UnitBox{500, 100, 500, 200}},
      {"left of the region", {-1, 0, 10, 10}, 0, 0, 100, 100, std::nullopt},
      {"past the right edge", {90, 0, 101, 10}, 0, 0, 100, 100, std::nullopt},
      {"empty region", {0, 0, 1, 1}, 0, 0, 0, 100, std::nullopt},
      {"offset overflows 32 bits", {INT32_MAX, 0, INT32_MAX, 1}, INT32_MIN, 0, 100, 100, std::nullopt},
      {"right before left", {50, 0, 40, 10}, 0, 0, 100, 100, std::nullopt},
  };
  // Each case is named in the failure message so a broken row can be told apart from the others.
  for (const auto& c : cases) {
    EXPECT_EQ(vision::box_to_region_units(c.rect[0], c.rect[1], c.rect[2], c.rect[3], c.x, c.y, c.width, c.height),
              c.units)
        << c.name;
  }
}

// The same conversion for float boxes in picture pixels, as text recognition reports them. Boxes
// that are negative, NaN, infinite, past the picture, empty or reversed are all expected to be
// rejected.
TEST(GroundingFusion, ImageBoxToUnits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // `box` is left, top, right, bottom in picture pixels on a picture `width` by `height` pixels.
  struct Case {
    std::string name;
    std::array<float, 4> box;
    uint32_t width, height;
    std::optional<UnitBox> units;
  };
  // Truncation again: 10.4 * 1000 / 2000 = 5.2 gives 5, and 41 * 1000 / 2000 = 20.5 gives 20. A
  // right edge equal to the picture's width is accepted (1000 units), but 100.5 on a 100-wide
  // picture is not. Negative zero compares equal to zero, so it passes where -1 fails.
  const std::vector<Case> cases = {
      {"word on a 2000x1000 picture", {10.4F, 20.0F, 41.0F, 32.0F}, 2000, 1000, UnitBox{5, 20, 20, 32}},
      {"negative zero passes", {-0.0F, -0.0F, 10, 10}, 100, 100, UnitBox{0, 0, 100, 100}},
      {"up to the far edge", {0, 0, 100, 100}, 100, 100, UnitBox{0, 0, 1000, 1000}},
      {"past the far edge", {0, 0, 100.5F, 100}, 100, 100, std::nullopt},
      {"negative", {-1, 0, 10, 10}, 100, 100, std::nullopt},
      {"not a number", {nan, 0, 10, 10}, 100, 100, std::nullopt},
      {"infinite", {0, 0, inf, 10}, 100, 100, std::nullopt},
      {"empty picture", {0, 0, 1, 1}, 0, 100, std::nullopt},
      {"left past right", {20, 0, 10, 10}, 100, 100, std::nullopt},
  };
  // The case name is streamed after the check so a failure points at the row.
  for (const auto& c : cases) {
    EXPECT_EQ(vision::image_box_to_units(c.box[0], c.box[1], c.box[2], c.box[3], c.width, c.height), c.units)
        << c.name;
  }
}

// Words match case-insensitively, even outside ASCII ("écrire" finds "ÉCRIRE"), after space around
// them is trimmed. Punctuation is kept, so "Save." is not "save". One recognised word that itself
// holds a space ("Save As") is not split into two words.
TEST(GroundingFusion, MatchOcrText) {
  const std::vector<vision::OcrWord> words = {
      {"Open"}, {" SAVE "}, {"Save."}, {"save"}, {"ÉCRIRE"}, {"Save As"},
  };
  struct Case {
    std::string text;
    // Indices into `words` above; a multi-word match would also carry its last index.
    std::vector<size_t> found;  // the first word of each run
  };
  const std::vector<Case> cases = {
      {"save", {1, 3}},
      {"Open", {0}},
      {"écrire", {4}},
      {"Save\u3000", {1, 3}},  // white space around the text is not a word
      {"Save As", {}},         // no "Save" then "As" among the words
      {"", {}},
      {"\u00a0", {}},
      {"Sav", {}},             // whole words only
  };
  for (const auto& c : cases) {
    // Gathers the first index of each match so the whole list can be compared at once.
    std::vector<size_t> firsts;
    for (const auto& match : vision::match_ocr_text(words, c.text)) {
      // Every text in this table is a single word, so each run must begin and end on the same
      // word.
      EXPECT_EQ(match.first, match.last) << c.text;
      firsts.push_back(match.first);
    }
    EXPECT_EQ(firsts, c.found) << c.text;
  }
}

// `without_border_marks` takes bracket, brace, angle and bar marks off the ends of a word after
// trimming it. "Save." keeps its period, "()" stays whole rather than becoming empty, and "a(b)"
// loses only its trailing mark.
TEST(GroundingFusion, RecognisedButtonLabels) {
  // A rounded button's border is read as brackets stuck to its words.
  struct Mark {
    std::string word, bare;
  };
  // Each pair is a recognised word and what it should become once its border marks are taken off.
  for (const auto& c : std::vector<Mark>{{"[Rename", "Rename"},  {"photos)", "photos"}, {"Dismiss)", "Dismiss"},
                                         {"(OK)", "OK"},         {"|Cancel|", "Cancel"}, {"{Apply]", "Apply"},
                                         {"<Back", "Back"},      {"Save.", "Save."},     {"()", "()"},
                                         {" [Help) ", "Help"},   {"a(b)", "a(b"}}) {
    // The word itself names the case on failure.
    EXPECT_EQ(vision::without_border_marks(c.word), c.bare) << c.word;
  }

  // xmessage's two buttons on one line, and a sentence below that says "rename photos".
  const std::vector<vision::OcrWord> words = {
      {"[Rename", 10, 100, 70, 116},    {"photos)", 76, 100, 130, 116}, {"Dismiss)", 150, 100, 210, 116},
      {"Please", 10, 200, 60, 216},     {"rename", 66, 200, 120, 216},  {"photos", 126, 200, 180, 216},
      {"Rename", 10, 300, 70, 316},     {"photos", 10, 330, 60, 346},  // one above the other: not a label
      {"Rename", 300, 100, 360, 116},   {"photos", 500, 100, 560, 116},  // far apart on a line: not one either
  };
  using vision::OcrMatch;
  // `found` lists each run as first and last word index, in the order the runs appear in `words`.
  struct Case {
    std::string text;
    std::vector<OcrMatch> found;
  };
  // "Rename photos" finds the bracketed button (words 0 and 1, marks dropped, 6 pixels apart on
  // one row) and the sentence's words 4 and 5. The stacked pair and the pair 140 pixels apart are
  // not found. "photos Dismiss" spans two buttons 20 pixels apart, so the words only need to be
  // near each other on one row. "Rename photos please" finds nothing because no "please" follows
  // either run.
  const std::vector<Case> cases = {
      {"Rename photos", {{0, 1}, {4, 5}}},
      {"rename  PHOTOS", {{0, 1}, {4, 5}}},
      {"[Rename photos)", {{0, 1}, {4, 5}}},
      {"Dismiss", {{2, 2}}},
      {"photos Dismiss", {{1, 2}}},
      {"Please rename photos", {{3, 5}}},
      {"Rename photos please", {}},
  };
  // Each case names its text on failure.
  for (const auto& c : cases) EXPECT_EQ(vision::match_ocr_text(words, c.text), c.found) << c.text;

  // The box of a run joins the raw words with a space, marks and all, and spans from the first
  // word's left to the last word's right: 10 to 130, with top 100 and bottom 116 shared by both
  // words.
  const auto box = vision::match_box(words, {0, 1});
  EXPECT_EQ(box.text, "[Rename photos)");
  EXPECT_EQ(std::vector<float>({box.left, box.top, box.right, box.bottom}), std::vector<float>({10, 100, 130, 116}));
  // The range overload asks whether another word sits beside the run on its row. Here "Dismiss)"
  // starts 20 pixels after "photos)".
  EXPECT_TRUE(vision::inside_longer_line(words, 0, 1));   // "Dismiss" beside it
  EXPECT_FALSE(vision::inside_longer_line(words, 3, 5));  // the whole sentence
  EXPECT_TRUE(vision::inside_longer_line(words, 4, 5));   // "Please" before it
}

// `finish_grounding` keeps the target exactly as given, spaces included. The float confidence
// 0.95F is written through a double, so its JSON is 0.949999988079071, and a confidence above 1 is
// capped at 1.0.
TEST(GroundingFusion, FinishAndTheReplyShape) {
  auto ok = vision::finish_grounding(" the button ", UnitBox{1, 2, 3, 4}, {150, 65}, 0.95F, "uia", "done");
  EXPECT_EQ(vision::grounding_json(ok).dump(),
            R"({"success":true,"target":" the button ","bbox":{"x1":1,"y1":2,"x2":3,"y2":4},)"
            R"("point":{"x":150,"y":65},"confidence":0.949999988079071,"source":"uia","verified":true,"detail":"done"})");
  auto capped = vision::finish_grounding("t", UnitBox{1, 2, 3, 4}, {0, 0}, 1.5F, "ocr", "d");
  EXPECT_EQ(capped.confidence, 1.0F);
  // A box with zero width, zero height or left past right is refused. The reply then has null bbox
  // and point, confidence 0.0, verified false, and still names the source.
  for (const UnitBox& flat : {UnitBox{5, 1, 5, 9}, UnitBox{1, 7, 9, 7}, UnitBox{9, 1, 5, 9}}) {
    auto refused = vision::finish_grounding("t", flat, {1, 1}, 0.9F, "ocr", "d");
    EXPECT_EQ(vision::grounding_json(refused).dump(),
              R"({"success":false,"target":"t","bbox":null,"point":null,"confidence":0.0,"source":"ocr",)"
              R"("verified":false,"detail":"verified box is degenerate — refusing to click"})");
  }
}

// A target is text, kind, description in that order. The match text is the trimmed text, else the
// trimmed description; with both blank (the em space counts as blank) there is none, and kind
// alone never supplies one.
TEST(GroundingFusion, MatchTextAndArgumentDecoding) {
  EXPECT_EQ(vision::target_match_text({" Save ", std::nullopt, "the save button"}), "Save");
  EXPECT_EQ(vision::target_match_text({" \t", std::nullopt, " the save button "}), "the save button");
  EXPECT_EQ(vision::target_match_text({std::nullopt, "button", "\u2003"}), std::nullopt);

  // The real command table over the system seams. Each case fails while its arguments are decoded,
  // so no display, tree or recognition is reached and the host needs none.
  const Router router(app::command_table(app::system_seams()));
  struct Case {
    json args;
    std::string error;
  };
  const std::string prefix = "invalid args `target` for command `ground_target`: ";
  // Type errors name the field and the value found. A missing `target` key gets its own message. A
  // target whose three fields are all blank, null or whitespace fails after decoding with the
  // grounding error. `displayId` must fit an unsigned 32-bit value.
  const std::vector<Case> cases = {
      {{{"target", {{"text", "Save"}}}}, prefix + "missing field `description`"},
      {{{"target", {{"text", 5}, {"description", "d"}}}}, prefix + "invalid type: integer `5`, expected a string"},
      {{{"target", {{"kind", true}, {"description", "d"}}}}, prefix + "invalid type: boolean `true`, expected a string"},
      {{{"target", "Save"}}, prefix + "invalid type: string \"Save\", expected struct SemanticTarget"},
      {json::object(), "invalid args `target` for command `ground_target`: command ground_target missing required key target"},
      {{{"target", {{"description", " "}, {"text", nullptr}, {"kind", "\n"}}}},
       "grounding target must name a description, text, or kind"},
      {{{"target", {{"description", "d"}}}, {"displayId", -1}},
       "invalid args `displayId` for command `ground_target`: invalid value: integer `-1`, expected u32"},
  };
  // Every case must fail, and the message must match exactly; the arguments are printed on
  // failure.
  for (const auto& c : cases) {
    auto reply = router.invoke_inline("ground_target", c.args);
    ASSERT_FALSE(reply.ok()) << c.args.dump();
    EXPECT_EQ(reply.error().message, c.error) << c.args.dump();
  }
}

// `split_role_word` takes a trailing role word off the text and lowercases it ("Field" gives
// "field"). A text that is only a role word, or whose last word is not one ("as"), stays whole
// with an empty role. A no-break space separates words like a space.
TEST(GroundingFusion, RoleWordsAndWordsInsideLines) {
  struct Split {
    std::string text, rest, role;
  };
  for (const auto& c : std::vector<Split>{{"Settings button", "Settings", "button"},
                                          {" Note text Field ", "Note text", "field"},
                                          {"Remember me\u00a0checkbox", "Remember me", "checkbox"},
                                          {"Inbox", "Inbox", ""},
                                          {"button", "button", ""},
                                          {"Save as", "Save as", ""},
                                          {"Search box", "Search", "box"}}) {
    const auto split = vision::split_role_word(c.text);
    EXPECT_EQ(split.text, c.rest) << c.text;
    EXPECT_EQ(split.role, c.role) << c.text;
  }
  struct Role {
    std::string word, role;
    bool matches;
  };
  // A role word matches a family of element roles, not a substring: "button" takes push and toggle
  // buttons but not radio buttons, "field" takes "text" and "entry", and "tab" takes "page tab"
  // but not "table".
  for (const auto& c : std::vector<Role>{{"button", "push button", true},   {"button", "toggle button", true},
                                         {"button", "label", false},        {"button", "radio button", false},
                                         {"field", "text", true},           {"field", "entry", true},
                                         {"field", "label", false},         {"box", "combo box", true},
                                         {"checkbox", "check box", true},   {"tab", "page tab", true},
                                         {"tab", "table", false},           {"menu", "menu item", true},
                                         {"link", "link", true},            {"icon", "icon", true}}) {
    EXPECT_EQ(vision::role_matches(c.word, c.role), c.matches) << c.word << " / " << c.role;
  }
  // "Type a note and press Save" on one line, and a Save of its own below it.
  const std::vector<vision::OcrWord> words = {{"press", 100, 10, 160, 30},
                                              {"Save", 168, 11, 220, 31},
                                              {"Save", 120, 80, 172, 100},
                                              {"Far", 600, 80, 640, 100}};
  // The one-word overload: the upper "Save" is 8 pixels after "press", so it sits inside a longer
  // line, and "press" does too. The lower "Save" shares its row only with "Far", about 430 pixels
  // away, which does not count as beside it.
  EXPECT_TRUE(vision::inside_longer_line(words, 1));
  EXPECT_FALSE(vision::inside_longer_line(words, 2));  // the word far along its row is not beside it
  EXPECT_TRUE(vision::inside_longer_line(words, 0));
}

// ---- The pipeline over fakes ----------------------------------------------------

FakeElement button(const std::string& name, ElementBox box) {
  // An element with only a name and a box; every other field keeps the element's defaults.
  FakeElement e;
  e.name = name;
  e.box = box;
  return e;
}

// Windows default to 800 by 600 at the origin, so buttons placed inside fit within them.
FakeElement window(std::vector<FakeElement> children, const std::string& name = "Editor") {
  FakeElement w;
  w.name = name;
  w.box = {0, 0, 800, 600};
  w.children = std::move(children);
  return w;
}

// The application's root is named "app"; `ElementOutcomes` renames it to show that an
// application's own name is never matched.
FakeApp program(int64_t pid, std::vector<FakeElement> windows) {
  FakeApp a;
  a.pid = pid;
  a.root.name = "app";
  a.root.children = std::move(windows);
  return a;
}

// A virtual clock: sleeping advances it, nothing waits.
struct VirtualClock {
  // Default-constructed, so every test starts at the same time point and measures waits from it.
  std::chrono::steady_clock::time_point now{};
  // Counts calls to the search's sleep, which tests compare against the expected number of polls.
  int sleeps = 0;
};

// Holds every display, recognition and tree double with the settings the pipeline reads, and wires
// them together. The seams and clock lambdas point at this object, so a copied or moved `Desk`
// would still use the original's members.
struct Desk {
  FakeDisplay display;
  FakeOcr ocr;
  FakeAccessibility tree;
  VirtualClock clock;
  platform::HostSeams seams;
  vision::SearchSettings search;

  // Large enough that recognition sees the picture at its own size.
  explicit Desk(std::vector<Monitor> monitors = {{1, "main", 0, 0, 2000, 2000, true, 1.0F}}) {
    display.monitors = std::move(monitors);
    // Every pixel is the same value, so a capture is blank unless a test sets its own paint.
    display.paint = [](int32_t, int32_t) { return 0xffffffffU; };
    seams.displays = &display;
    seams.ocr = &ocr;
    seams.accessibility = &tree;
    // Both this program's pid and its web process count as its own.
    seams.own_processes = [] { return std::set<int64_t>{kOwnPid, kWebPid}; };
    // Time comes only from the virtual clock, and sleeping only moves it forward, so retry timing
    // is exact and no test waits.
    search.now = [this] { return clock.now; };
    search.sleep = [this](std::chrono::milliseconds wait) {
      clock.now += wait;
      ++clock.sleeps;
    };
  }
  // A success becomes "-> " plus the reply's JSON, and a failure is its message alone, so one
  // string comparison covers both.
  std::string ground(const SemanticTarget& target, std::optional<uint32_t> display_id = std::nullopt) {
    auto reply = vision::ground_guarded(seams, search, target, display_id);
    return reply.ok() ? "-> " + reply->dump() : reply.error().message;
  }
};

// The expected reply for an element hit, built through the same `finish_grounding` with confidence
// 0.95 and the element tier's detail, so a test only states the box and point.
std::string uia_reply(const std::string& target, UnitBox b, int x, int y) {
  return "-> " + vision::grounding_json(vision::finish_grounding(target, b, {x, y}, 0.95F, "uia",
                                                                 "unique on-screen match via uia"))
                     .dump();
}

// The element tree is asked first; with a unique element hit, no capture is taken even though
// recognition would also find "Save". The box converts as in `BoxToRegionUnits`, and the point is
// the centre with halves dropped: (101 + 200) / 2 = 150 and (50 + 81) / 2 = 65. The fragment "ave"
// still finds "Save" and not "Open".
TEST(GroundingPipeline, ElementSearchDecidesFirst) {
  Desk desk({{1, "main", 0, 0, 1920, 1080, true, 1.0F}});
  desk.tree.apps = {program(7, {window({button("Save", {101, 50, 200, 81}), button("Open", {0, 0, 50, 20})})})};
  desk.ocr.words = {{"Save", 0, 0, 10, 10}};
  EXPECT_EQ(desk.ground({"save", std::nullopt, " the save button "}),
            uia_reply(" the save button ", UnitBox{52, 46, 104, 75}, 150, 65));
  EXPECT_TRUE(desk.display.captured.empty());  // text recognition never ran
  // Open's box {0, 0, 50, 20} on 1920 by 1080 gives 0, 0, 26, 18 units, and its centre is 25, 10.
  EXPECT_EQ(desk.ground({"ave", std::nullopt, "d"}), uia_reply("d", UnitBox{52, 46, 104, 75}, 150, 65));
  // With no text the description is the match text.
  EXPECT_EQ(desk.ground({std::nullopt, "button", "OPEN"}), uia_reply("OPEN", UnitBox{0, 0, 26, 18}, 25, 10));
}

// Each case builds the applications for one fresh desk and expects either a hit from the element
// tier or an exact reply.
TEST(GroundingPipeline, ElementOutcomes) {
  struct Case {
    std::string name;
    std::vector<FakeApp> apps;
    std::string reply;  // "uia" for a hit, else the sentence
  };
  // Each double below fails or hides in one way: off screen, an unreadable name, unreadable
  // children, unreadable bounds, or an unreadable on-screen state.
  FakeElement offscreen = button("Save", {10, 10, 60, 30});
  offscreen.on_screen = false;
  FakeElement broken_name = button("Other", {});
  broken_name.name_error = "the name went away";
  FakeElement broken_children = window({button("Save", {10, 10, 60, 30})});
  broken_children.children_error = "no children today";
  FakeElement broken_bounds = button("Save", {});
  broken_bounds.bounds_error = "no extents";
  FakeElement state_unknown = button("Save", {10, 10, 60, 30});
  state_unknown.state_error = "no state";
  // Wraps the button in the given number of "pane" windows. Counting the application as level 1
  // and its outer window as level 2, nested(5) puts the button at level 7 and nested(6) at level
  // 8.
  const auto nested = [](int levels_below_window) {
    FakeElement deepest = button("Save", {10, 10, 60, 30});
    for (int i = 0; i < levels_below_window; ++i) deepest = window({deepest}, "pane");
    return deepest;
  };
  // How each failure is taken: an unreadable state or children only drop that element or branch,
  // while an unreadable name or bounds ends the search with an error. A box reaching x = 1930 on a
  // 1920-wide desktop is an error. {0, 10, 1, 30} converts to a zero-width unit box and is refused
  // as degenerate.
  const std::vector<Case> cases = {
      {"own application left out", {program(kOwnPid, {window({button("Save", {1, 1, 5, 5})})}),
                                    program(7, {window({button("Save", {10, 10, 60, 30})})})}, "uia"},
      {"the web process left out too", {program(kWebPid, {window({button("Save", {1, 1, 5, 5})})}),
                                        program(7, {window({button("Save", {10, 10, 60, 30})})})}, "uia"},
      {"two matches", {program(7, {window({button("Save", {10, 10, 60, 30}), button("Save As", {10, 40, 60, 60})})})},
       several("Save", 2)},
      {"off-screen", {program(7, {window({offscreen})})}, nothing("Save")},
      {"off-screen flag unreadable", {program(7, {window({state_unknown})})}, nothing("Save")},
      {"zero width", {program(7, {window({button("Save", {10, 10, 10, 30})})})}, nothing("Save")},
      {"level 7 is searched", {program(7, {nested(5)})}, "uia"},
      {"level 8 is not", {program(7, {nested(6)})}, nothing("Save")},
      {"a window matches like any element", {program(7, {window({}, "Save changes?")})}, "uia"},
      {"application names are not candidates", {program(7, {})}, nothing("Save")},
      {"unreadable children end their branch", {program(7, {broken_children})}, nothing("Save")},
      {"unreadable name ends the search", {program(7, {window({broken_name})})}, "element search failed: the name went away"},
      {"unreadable bounds", {program(7, {window({broken_bounds})})}, "cannot read element bounds: no extents"},
      {"past the desktop's edge", {program(7, {window({button("Save", {1900, 10, 1930, 30})})})},
       "matched element lies outside the desktop bounds"},
      {"collapses to a line", {program(7, {window({button("Save", {0, 10, 1, 30})})})},
       R"(-> {"success":false,"target":"d","bbox":null,"point":null,"confidence":0.0,"source":"uia",)"
       R"("verified":false,"detail":"verified box is degenerate — refusing to click"})"},
  };
  // A fresh desk per case, so no tree or clock state carries over between rows.
  for (const auto& c : cases) {
    Desk desk({{1, "main", 0, 0, 1920, 1080, true, 1.0F}});
    desk.tree.apps = c.apps;
    // Renaming the first application's root to the target shows that root names are skipped; the
    // off-screen and zero-width cases would otherwise find it.
    desk.tree.apps.front().root.name = "Save";  // an application's own name never counts
    const std::string got = desk.ground({"Save", std::nullopt, "d"});
    // For hits only the success flag and the element source are checked, since the boxes differ
    // from row to row.
    if (c.reply == "uia") {
      EXPECT_TRUE(got.starts_with(R"(-> {"success":true)") && got.find(R"("source":"uia")") != std::string::npos)
          << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.reply) << c.name;
    }
  }
}

// Role words break ties between elements of one name. "Settings button" picks the unlabelled
// Settings over the one whose role is "label", and "Note text field" picks the "text" entry.
TEST(GroundingPipeline, RoleWordsAndWordsInsideLabels) {
  FakeElement label = button("Settings", {10, 10, 110, 30});
  label.role = "label";
  FakeElement entry = button("Note text", {10, 100, 300, 130});
  entry.role = "text";
  FakeElement entry_label = button("Note text", {10, 70, 110, 90});
  entry_label.role = "label";
  {
    Desk desk({{1, "main", 0, 0, 1000, 1000, true, 1.0F}});
    desk.tree.apps = {program(7, {window({label, button("Settings", {10, 40, 110, 60}), entry_label, entry})})};
    // {10, 40, 110, 60} on a 1000 by 1000 desktop keeps its numbers as units, and its centre is
    // 60, 50.
    EXPECT_EQ(desk.ground({std::nullopt, std::nullopt, "Settings button"}),
              uia_reply("Settings button", UnitBox{10, 40, 110, 60}, 60, 50));
    EXPECT_EQ(desk.ground({std::nullopt, std::nullopt, "Note text field"}),
              uia_reply("Note text field", UnitBox{10, 100, 300, 130}, 155, 115));
    // Without the role word both count, and nothing is chosen.
    EXPECT_EQ(desk.ground({std::nullopt, std::nullopt, "Note text"}), several("Note text", 2));
    // A role word prefers; it does not exclude the only match.
    desk.tree.apps = {program(7, {window({label})})};
    // The label is the only Settings left, and the role word does not rule it out.
    EXPECT_EQ(desk.ground({std::nullopt, std::nullopt, "Settings button"}),
              uia_reply("Settings button", UnitBox{10, 10, 110, 30}, 60, 20));
  }
  {
    // The label "Type a note and press Save" and a Save button: element search
    // sees two; text recognition must not take the label's word for the button.
    Desk desk({{1, "main", 0, 0, 2000, 2000, true, 1.0F}});
    // Its name contains "Save", so the element tier counts it beside the button.
    FakeElement sentence = button("Type a note and press Save", {10, 10, 400, 40});
    sentence.role = "label";
    desk.tree.apps = {program(7, {window({sentence, button("Save", {10, 80, 120, 120})})})};
    // One recognised row with the sentence's "Save" last, 8 pixels after "press".
    const std::vector<EngineWord> line = {{"Type", 10, 10, 60, 40},    {"a", 68, 10, 80, 40},
                                          {"note", 88, 10, 150, 40},   {"and", 158, 10, 210, 40},
                                          {"press", 218, 10, 290, 40}, {"Save", 298, 10, 360, 40}};
    desk.ocr.words = line;
    // The element tier finds two, and recognition's only "Save" sits inside a longer line, so the
    // reply is the two-match rejection.
    EXPECT_EQ(desk.ground({"Save", std::nullopt, "d"}), several("Save", 2));
    // The button's own word, alone on its line, decides.
    desk.ocr.words.push_back({"Save", 40, 90, 100, 110});
    const std::string got = desk.ground({"Save", std::nullopt, "d"});
    EXPECT_NE(got.find(R"("point":{"x":70,"y":100})"), std::string::npos) << got;
    // The button hidden: the label's word alone is said to be only that.
    FakeElement hidden = button("Save", {10, 80, 120, 120});
    hidden.on_screen = false;
    desk.tree.apps = {program(7, {window({hidden})})};
    desk.ocr.words = line;
    EXPECT_EQ(desk.ground({"Save", std::nullopt, "d"}),
              "The word \"Save\" shows on screen only inside longer text, not as a control of its own. " + kRetired);
    // No element of that name: a word in a sentence is still a match.
    desk.tree.apps = {};
    EXPECT_NE(desk.ground({"Save", std::nullopt, "d"}).find(R"("source":"ocr")"), std::string::npos);
  }
}

// Display 1 is asked for, but the element on display 2 is accepted. Units are taken against the
// whole 2000 by 1000 desktop: 1100 * 1000 / 2000 = 550 and 1300 gives 650. The point stays in
// desktop pixels: 1200, 150.
TEST(GroundingPipeline, MatchOnAnotherDisplayIsAccepted) {
  Desk desk({{1, "left", 0, 0, 1000, 1000, true, 1.0F}, {2, "right", 1000, 0, 1000, 1000, false, 1.0F}});
  desk.tree.apps = {program(7, {window({button("Save", {1100, 100, 1300, 200})})})};
  EXPECT_EQ(desk.ground({"Save", std::nullopt, "d"}, 1), uia_reply("d", UnitBox{550, 100, 650, 200}, 1200, 150));
}

// The element appears once 1500 ms of virtual time has passed; 15 sleeps reach it, so the search
// sleeps 100 ms between walks. An element that never appears ends the walk after 3000 ms and 30
// sleeps, and only then is one capture taken for recognition.
TEST(GroundingPipeline, RetriesUntilTheElementShowsUpOrTimeRunsOut) {
  Desk desk;
  const auto start = desk.clock.now;
  FakeElement late = button("Save", {10, 10, 60, 30});
  // Reads the desk's clock by reference, so its answer changes as the search sleeps.
  late.present = [&] { return desk.clock.now - start >= 1500ms; };
  desk.tree.apps = {program(7, {window({late})})};
  EXPECT_TRUE(desk.ground({"Save", std::nullopt, "d"}).starts_with(R"(-> {"success":true)"));
  EXPECT_EQ(desk.clock.now - start, 1500ms);
  EXPECT_EQ(desk.clock.sleeps, 15);

  // The tree is set again so it holds the element with its new `present`.
  late.present = [] { return false; };
  desk.tree.apps = {program(7, {window({late})})};
  const auto second = desk.clock.now;
  desk.clock.sleeps = 0;
  EXPECT_EQ(desk.ground({"Save", std::nullopt, "d"}), nothing("Save"));
  EXPECT_EQ(desk.clock.now - second, 3000ms);
  EXPECT_EQ(desk.clock.sleeps, 30);
  EXPECT_EQ(desk.display.captured.size(), 1U);  // then text recognition ran
}

// Failing to list applications ends grounding with that error, before any capture. Failing to open
// the tree only logs a warning, and recognition decides.
TEST(GroundingPipeline, TreeFailures) {
  {
    Desk desk;
    desk.tree.apps_error = "registry gone";
    EXPECT_EQ(desk.ground({"Save", std::nullopt, "d"}), "cannot read desktop element tree: registry gone");
    EXPECT_TRUE(desk.display.captured.empty());
  }
  {
    // No accessibility bus: a warning, and text recognition still decides.
    Desk desk;
    desk.tree.open_error = "no D-Bus session bus in this environment";
    desk.ocr.words = {{"Save", 100, 100, 160, 120}};
    // Warnings for the vision target are let through while stderr is captured, and the filter is
    // cleared afterwards so later tests log as before.
    log::set_filter("orvane_desktop::vision=warn");
    ::testing::internal::CaptureStderr();
    const std::string got = desk.ground({"Save", std::nullopt, "d"});
    const std::string logged = ::testing::internal::GetCapturedStderr();
    log::set_filter("");
    EXPECT_TRUE(got.find(R"("source":"ocr")") != std::string::npos) << got;
    EXPECT_NE(logged.find("WARN orvane_desktop::vision] element search unavailable, continuing without it: "
                          "no D-Bus session bus in this environment"),
              std::string::npos)
        << logged;
  }
}

TEST(GroundingPipeline, TextRecognitionTier) {
  // A word on the second display, which starts at x = 1920: the point lands in root coordinates.
  Desk desk({{1, "left", 0, 0, 1920, 1080, true, 1.0F}, {2, "right", 1920, 0, 2000, 2000, false, 1.0F}});
  desk.ocr.words = {{"Open", 100, 20, 160, 32}, {" save ", 10, 20, 41, 32}};
  std::string got = desk.ground({"Save", std::nullopt, "d"}, 2);
  EXPECT_EQ(got, R"(-> {"success":true,"target":"d","bbox":{"x1":5,"y1":10,"x2":20,"y2":16},"point":{"x":1946,"y":26},)"
                 R"("confidence":0.8999999761581421,"source":"ocr","verified":true,)"
                 R"("detail":"unique on-screen text match via ocr"})");
  // The capture is recorded as x, y, width and height of display 2 alone.
  EXPECT_EQ(desk.display.captured, (std::vector<std::string>{"1920 0 2000 2000"}));
}

// Two matched words pass to the model tier as two candidates, unless neither has a usable box.
// Adjacent words on one row form a label: 1 to 19 by 1 to 9 on 2000 gives 0, 0, 9, 4 units and
// centre 10, 5. A box reaching x = 2010 in a 2000-wide picture is an error.
TEST(GroundingPipeline, TextRecognitionOutcomes) {
  struct Case {
    std::string name;
    std::vector<EngineWord> words;
    std::string text;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"two matches go to the model tier", {{"Save", 1, 1, 9, 9}, {"save", 20, 1, 29, 9}}, "Save", several("Save", 2)},
      {"two matches without a usable box", {{"Save", 9, 1, 9, 9}, {"save", 20, 9, 29, 9}}, "Save",
       "ambiguous matches have no usable boxes"},
      {"two words side by side read as one label", {{"Save", 1, 1, 9, 9}, {"As", 10, 1, 19, 9}}, "Save As",
       R"(-> {"success":true,"target":"d","bbox":{"x1":0,"y1":0,"x2":9,"y2":4},"point":{"x":10,"y":5},)"
       R"("confidence":0.8999999761581421,"source":"ocr","verified":true,"detail":"unique on-screen text match via ocr"})"},
      {"two words a line apart do not", {{"Save", 1, 1, 9, 9}, {"As", 1, 30, 19, 38}}, "Save As", nothing("Save As")},
      {"a label with border marks glued on", {{"[Save", 1, 1, 9, 9}, {"As)", 10, 1, 19, 9}}, "Save As",
       R"(-> {"success":true,"target":"d","bbox":{"x1":0,"y1":0,"x2":9,"y2":4},"point":{"x":10,"y":5},)"
       R"("confidence":0.8999999761581421,"source":"ocr","verified":true,"detail":"unique on-screen text match via ocr"})"},
      {"no words", {}, "Save", nothing("Save")},
      {"a box past the picture", {{"Save", 1990, 1, 2010, 9}}, "Save",
       "OCR match for 'Save' lies outside the screenshot bounds"},
  };
  for (const auto& c : cases) {
    Desk desk;
    desk.ocr.words = c.words;
    EXPECT_EQ(desk.ground({c.text, std::nullopt, "d"}), c.reply) << c.name;
  }
}

// A recognition error is logged as a warning and the search carries on, so the model tier's
// "nothing" is the reply.
TEST(GroundingPipeline, RecognitionFailureIsLoggedAndTheModelTierAnswers) {
  Desk desk;
  desk.ocr.recognize_error = "cannot list OCR languages: no folder";
  log::set_filter("orvane_desktop::vision=warn");
  ::testing::internal::CaptureStderr();
  const std::string got = desk.ground({"Save", std::nullopt, "d"});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::set_filter("");
  EXPECT_EQ(got, nothing("Save"));
  EXPECT_NE(logged.find("WARN orvane_desktop::vision] OCR tier unavailable, continuing without it: "
                        "cannot list OCR languages: no folder"),
            std::string::npos)
      << logged;
}

// This program's window covers 0 to 500. Window 99's own picture is 400 wide and shows "Save" at
// 100 to 140, which is 700 to 740 on screen at x = 600, so the single answer is 720, 110. The same
// holds when the web process owns the covering window. With no window list, or an error listing
// windows, both words count.
TEST(GroundingPipeline, OwnWindowsTextIsLeftOut) {
  Desk desk;
  // The chat shows "Save" inside this program's window; the other window's Save is the one meant.
  desk.display.windows = {{kOwnPid, {0, 0, 500, 500}}, {99, {600, 0, 400, 400}}};
  // The other window reaches the engine on its own (a blank picture: not enlarged), the desktop as the rest.
  desk.ocr.respond = [](const platform::GrayImage& image) {
    if (image.width == 400) return std::vector<EngineWord>{{"Save", 100, 100, 140, 120}};
    return std::vector<EngineWord>{{"Save", 100, 100, 140, 120}, {"Save", 700, 100, 740, 120}};
  };
  std::string got = desk.ground({"Save", std::nullopt, "d"});
  EXPECT_NE(got.find(R"("point":{"x":720,"y":110})"), std::string::npos) << got;
  desk.display.windows = {{kWebPid, {0, 0, 500, 500}}, {99, {600, 0, 400, 400}}};
  got = desk.ground({"Save", std::nullopt, "d"});
  EXPECT_NE(got.find(R"("point":{"x":720,"y":110})"), std::string::npos) << got;
  desk.display.windows = {};
  EXPECT_EQ(desk.ground({"Save", std::nullopt, "d"}), several("Save", 2));
  desk.display.windows_error = "the server went away";  // no list of windows: the screen is read whole
  EXPECT_EQ(desk.ground({"Save", std::nullopt, "d"}), several("Save", 2));
}

// ---- Covered targets ---------------------------------------------------------------

// A failure the page reads as "not verified": the reason in the detail.
std::string refused(const std::string& detail) {
  return "-> " + vision::grounding_json(vision::grounding_failure("d", "uia", detail)).dump();
}

// The calendar window's rect is x, y, width, height, reaching 396 to 804 by 280 to 604 around the
// element window's 400 to 800 by 300 to 600. Each case lists the stack bottom first and expects
// which window ids were raised, the reply, and how many sleeps passed while the search waited for
// the window manager.
TEST(GroundingCover, ElementUnderOtherWindows) {
  // The calendar (process 7) shows "Sync calendar" at 500..600 x 400..440,
  // its centre (550, 420); its window is 400..800 x 300..600 with a frame.
  constexpr int64_t kCalendar = 7, kOther = 8;
  const platform::WindowRect calendar{396, 280, 408, 324};
  const std::string covered = "\"Sync calendar\" is covered by another window.";
  const auto calendar_app = [] {
    FakeElement win = window({button("Sync calendar", {500, 400, 600, 440})}, "Calendar");
    win.box = {400, 300, 800, 600};
    return program(kCalendar, {win});
  };
  struct Case {
    std::string name;
    std::vector<FakeDisplay::Window> stack;  // bottom first
    std::function<void(Desk&)> setup;
    std::vector<uint64_t> activated;
    std::string reply;  // "hit" for the element's point, else the reply
    int polls = 0;      // waits for the window manager, on the virtual clock
  };
  const auto none = [](Desk&) {};
  const auto stubborn = [](Desk& d) { d.display.on_activate = [](uint64_t) { return ok_status(); }; };
  // Every other window i covers 300 + 30i onward by 250 + 20i onward over 400 by 300, so the four
  // above the calendar (i = 4 to 7) all hold its centre 550, 420.
  std::vector<FakeDisplay::Window> cascade;  // ten windows, the calendar fourth from the bottom
  for (int i = 0; i < 10; ++i) {
    // Id 70 is the calendar; the other windows take ids 100 + i.
    cascade.push_back(i == 3 ? FakeDisplay::Window{kCalendar, calendar, 70}
                             : FakeDisplay::Window{kOther, {300 + 30 * i, 250 + 20 * i, 400, 300}, uint64_t(100 + i)});
  }
  const std::vector<Case> cases = {
      {"on top", {{kOther, {0, 0, 300, 300}, 80}, {kCalendar, calendar, 70}}, none, {}, "hit"},
      {"no window above holds the point", {{kCalendar, calendar, 70}, {kOther, {700, 300, 300, 300}, 80}}, none, {},
       "hit"},
      {"partly covered, the centre shown", {{kCalendar, calendar, 70}, {kOther, {560, 300, 300, 300}, 80}}, none, {},
       "hit"},
      {"partly covered, the centre hidden: raised", {{kCalendar, calendar, 70}, {kOther, {540, 410, 300, 300}, 80}},
       none, {70}, "hit"},
      {"wholly covered: raised", {{kCalendar, calendar, 70}, {kOther, {300, 200, 700, 600}, 80}}, none, {70}, "hit"},
      {"under nine others in a cascade: raised", cascade, none, {70}, "hit"},
      {"this program's own window covers it too", {{kCalendar, calendar, 70}, {kOwnPid, {0, 0, 1000, 1000}, 90}},
       none, {70}, "hit"},
      {"under another window of the same program: its own window raised",
       {{kCalendar, calendar, 70}, {kCalendar, {346, 230, 408, 324}, 71}},
       [](Desk& d) {
         // A second calendar window placed before the first among the root's children, holding a
         // different element, so only the covered window's element matches.
         FakeElement notes = window({button("Sync notes", {360, 260, 460, 290})}, "Notes");
         notes.box = {350, 250, 750, 550};
         d.tree.apps.front().root.children.insert(d.tree.apps.front().root.children.begin(), notes);
       },
       {70}, "hit"},
      {"the window manager does not raise it", {{kCalendar, calendar, 70}, {kOther, {300, 200, 700, 600}, 80}},
       stubborn, {70}, refused(covered), 20},
      {"raising fails", {{kCalendar, calendar, 70}, {kOther, {300, 200, 700, 600}, 80}},
       [](Desk& d) { d.display.on_activate = [](uint64_t) { return Status(make_error("BadWindow")); }; }, {70},
       refused(covered)},
      {"raised only after a while", {{kCalendar, calendar, 70}, {kOther, {300, 200, 700, 600}, 80}},
       [](Desk& d) {
         // The window manager gets to it 300 ms after the request.
         auto due = std::make_shared<std::optional<std::pair<uint64_t, std::chrono::steady_clock::time_point>>>();
         // `due` is shared between both lambdas: the activation request records which id to raise
         // and when, and the sleep below performs the raise once the clock passes that time.
         d.display.on_activate = [&d, due](uint64_t id) {
           *due = std::pair(id, d.clock.now + 300ms);
           return ok_status();
         };
         // Replaces the desk's sleep so the clock moves and is checked in one place; the case
         // expects six sleeps before the raise lands.
         d.search.sleep = [&d, due](std::chrono::milliseconds wait) {
           d.clock.now += wait;
           ++d.clock.sleeps;
           if (*due && d.clock.now >= (*due)->second) d.display.raise((*due)->first);
         };
       },
       {70}, "hit", 6},
      {"only another program's window at the point", {{kOther, {300, 200, 700, 600}, 80}}, none, {},
       refused(covered)},
      {"no window lists the point: nothing to tell", {{kOther, {0, 0, 100, 100}, 80}}, none, {}, "hit"},
  };
  // Activations and sleeps are checked for every case, hit or not; `polls` is zero unless the case
  // sets it.
  for (const auto& c : cases) {
    Desk desk({{1, "main", 0, 0, 1000, 1000, true, 1.0F}});
    desk.tree.apps = {calendar_app()};
    desk.display.windows = c.stack;
    c.setup(desk);
    const std::string got = desk.ground({"Sync calendar", std::nullopt, "d"});
    EXPECT_EQ(desk.display.activated, c.activated) << c.name;
    EXPECT_EQ(desk.clock.sleeps, c.polls) << c.name;
    if (c.reply == "hit") {
      EXPECT_EQ(got, uia_reply("d", UnitBox{500, 400, 600, 440}, 550, 420)) << c.name;
    } else {
      EXPECT_EQ(got, c.reply) << c.name;
    }
  }
}

// The paint below finds the topmost window at each pixel (last in the stack wins) and inks only
// window A's word, every fourth column. The engine reports the inked area's bounds and names the
// word in full only when it is at least 57 columns wide.
TEST(GroundingCover, TextReadOnlyWhereItShows) {
  // "Sync" is painted in window A (process 7) at 200..260 x 200..220 as thin
  // strokes; the screen shows whichever window is on top at each pixel. The
  // engine reads the word only when all of it is in its picture.
  constexpr int64_t kA = 7, kB = 8;
  // Window A as x, y, width and height: 100 to 400 by 100 to 300, which holds the word.
  const platform::WindowRect a{100, 100, 400, 300};
  struct Case {
    std::string name;
    std::vector<FakeDisplay::Window> stack;
    bool found;
  };
  const std::vector<Case> cases = {
      {"on top", {{kB, {0, 0, 150, 150}}, {kA, a}}, true},
      {"another window beside it", {{kA, a}, {kB, {600, 100, 200, 200}}}, true},
      {"wholly covered", {{kA, a}, {kB, {150, 150, 300, 200}}}, false},
      {"partly covered", {{kA, a}, {kB, {230, 150, 300, 200}}}, false},
      {"covered by this program's window", {{kA, a}, {kOwnPid, {150, 150, 300, 200}}}, false},
  };
  for (const auto& c : cases) {
    Desk desk({{1, "main", 0, 0, 1000, 800, true, 1.0F}});
    desk.display.windows = c.stack;
    desk.display.paint = [&c](int32_t x, int32_t y) {
      const auto* top = static_cast<const FakeDisplay::Window*>(nullptr);
      for (const auto& w : c.stack) {
        // Later windows in the stack are painted over earlier ones, so the last one that holds the
        // pixel is on top.
        if (x >= w.rect.x && y >= w.rect.y && x < w.rect.x + int32_t(w.rect.width) && y < w.rect.y + int32_t(w.rect.height)) {
          top = &w;
        }
      }
      // Inked columns are 200, 204 and so on up to 256, so a fully visible word spans 200 to 257.
      // If window B starts at x = 230, ink ends at 228 and only "Sy" is read.
      const bool ink = top != nullptr && top->pid == kA && x >= 200 && x < 260 && y >= 200 && y < 220 && x % 4 == 0;
      return ink ? 0x000000ffU : 0xffffffffU;
    };
    desk.ocr.respond = [](const platform::GrayImage& image) {
      uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
      for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
          // Values below 100 count as ink. The loop takes the smallest and largest inked column
          // and row, with right and bottom one past the last.
          if (image.pixels[size_t{y} * image.width + x] >= 100) continue;
          left = std::min(left, x), top = std::min(top, y), right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
        }
      }
      if (left == UINT32_MAX) return std::vector<EngineWord>{};
      // 257 - 200 = 57 for the whole word; any cover cuts it shorter.
      const bool whole = right - left >= 57;  // columns 200 to 256 inked
      return std::vector<EngineWord>{{whole ? "Sync" : "Sy", int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)}};
    };
    const std::string got = desk.ground({"Sync", std::nullopt, "d"});
    if (c.found) {
      // The centre of 200 to 257 is 228.5, given as 229, and of 200 to 220 is 210.
      EXPECT_NE(got.find(R"("point":{"x":229,"y":210})"), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, nothing("Sync")) << c.name;
    }
  }
}

// The dialog's picture is 320 wide, and the engine gets 640 only when the pipeline enlarges it
// twice over. The mark height decides whether enlarging happens: height 8 reads at 320 first and
// enlarges only if nothing matched, height 14 is never enlarged, and height 4 is enlarged from the
// start.
TEST(GroundingPipeline, SmallishTextIsReadCloserOnlyWhenNothingMatches) {
  // A dialog of process 9 at 100,100 (320 x 100) holds a row of letter-like
  // marks `tall` pixels high; the rest of the screen is white. The engine reads
  // the dialog's button as "[Rename photos)" only when handed it enlarged, as
  // Tesseract reads a classic toolkit's button, and garbles it otherwise.
  struct Case {
    std::string name;
    int tall;
    std::string text;
    bool found;
    std::vector<uint32_t> widths;  // of the dialog's pictures the engine was handed
  };
  const std::vector<Case> cases = {
      {"smallish text, not found at first: read enlarged and found", 8, "Rename photos", true, {320, 640}},
      {"smallish text that a first look finds: no closer look", 8, "Rerame", true, {320}},
      {"smallish text, nowhere even enlarged", 8, "Quit", false, {320, 640}},
      {"text of ordinary size: nothing to read closer", 14, "Rename photos", false, {320}},
      {"small text: enlarged at first, not again", 4, "Rename photos", true, {640}},
  };
  for (const auto& c : cases) {
    Desk desk({{1, "main", 0, 0, 1000, 800, true, 1.0F}});
    desk.display.windows = {{9, {100, 100, 320, 100}}};
    const int tall = c.tall;
    desk.display.paint = [tall](int32_t x, int32_t y) {
      // Marks run from x = 110 to 410, six columns inked of every ten, in rows 140 onward for
      // `tall` rows.
      const bool ink = x >= 110 && x < 410 && y >= 140 && y < 140 + tall && (x - 110) % 10 < 6;
      return ink ? 0x000000ffU : 0xffffffffU;
    };
    desk.ocr.respond = [](const platform::GrayImage& image) {
      // The enlarged picture reads the bracketed label; at 320 it is garbled, though "[Rerame"
      // still matches "Rerame" once its mark is dropped.
      if (image.width == 640) return std::vector<EngineWord>{{"[Rename", 20, 80, 140, 100}, {"photos)", 150, 80, 260, 100}};
      if (image.width == 320) return std::vector<EngineWord>{{"[Rerame", 10, 40, 70, 50}, {"phot0s", 75, 40, 130, 50}};
      return std::vector<EngineWord>{};
    };
    const std::string got = desk.ground({c.text, std::nullopt, "d"});
    if (c.found) {
      EXPECT_NE(got.find(R"("source":"ocr")"), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, nothing(c.text)) << c.name;
    }
    if (c.name.starts_with("smallish text, not found")) {
      // The label's middle, back in the screen's pixels: (20 + 260) / 2 / 2 + 100, 90 / 2 + 100.
      EXPECT_NE(got.find(R"("point":{"x":170,"y":145})"), std::string::npos) << got;
    }
    // The desktop around the dialog is read too, in pieces of other widths.
    std::vector<uint32_t> widths;
    // Only the widths the dialog's picture can take are kept, so the other pieces of the desktop
    // being read do not enter the comparison.
    for (const auto& call : desk.ocr.calls) {
      if (call.width == 320 || call.width == 640) widths.push_back(call.width);
    }
    // Sorted, so the check does not depend on the order in which pictures were read.
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, c.widths) << c.name;
  }
}

// The blank target is refused before displays are listed, even though listing would fail. Listing
// and capture errors become the same backend-unavailable sentence with the cause inside. An
// unknown id, and having no primary display when no id is given, both give the no-display message.
TEST(GroundingPipeline, Rejections) {
  struct Case {
    std::string name;
    std::function<void(Desk&)> setup;
    SemanticTarget target;
    std::optional<uint32_t> display_id;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"blank target before any display", [](Desk& d) { d.display.list_error = "x"; },
       {" ", std::nullopt, "\t"}, std::nullopt, "grounding target must name a description, text, or kind"},
      {"display error", [](Desk& d) { d.display.list_error = "RandR failed"; }, {"Save", std::nullopt, "d"},
       std::nullopt,
       "Desktop control backend unavailable: RandR failed. On macOS grant Accessibility permission; on Linux an X11 "
       "or supported Wayland session is required."},
      {"unknown display id", [](Desk&) {}, {"Save", std::nullopt, "d"}, 77, "no display matches the requested id"},
      {"no primary display", [](Desk& d) { d.display.monitors[0].is_primary = false; }, {"Save", std::nullopt, "d"},
       std::nullopt, "no display matches the requested id"},
      {"capture error", [](Desk& d) { d.display.capture_error = "XShm failed"; }, {"Save", std::nullopt, "d"},
       std::nullopt,
       "Desktop control backend unavailable: XShm failed. On macOS grant Accessibility permission; on Linux an X11 "
       "or supported Wayland session is required."},
  };
  // Each case gets a fresh desk changed by its own setup.
  for (const auto& c : cases) {
    Desk desk;
    c.setup(desk);
    EXPECT_EQ(desk.ground(c.target, c.display_id), c.reply) << c.name;
  }
}

// Holds the vision lock on the test thread while another thread grounds a target with only a kind.
// The answer must arrive within 20 s of real time, and the tree must never be opened, because
// there is no text to search for.
TEST(GroundingPipeline, KindOnlyTargetNeverTakesTheLock) {
  Desk desk;
  desk.tree.apps = {program(7, {window({button("Save", {10, 10, 60, 30})})})};
  // Held until the test ends, so a search that needed the lock could not finish in time.
  std::unique_lock held(vision::vision_lock());
  auto answer = std::async(std::launch::async, [&] { return desk.ground({std::nullopt, "button", " "}); });
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << "the search waited for the lock";
  EXPECT_EQ(answer.get(), "Nothing on screen matches the target. " + kRetired);
  EXPECT_EQ(desk.tree.opened, 0);
}

// An element whose name read throws ends that search with "Grounding task failed" and the thrown
// message. A second search on the same desk then succeeds, which it could not do if the lock were
// still held.
TEST(GroundingPipeline, SearchThatDiesLeavesTheLockUsable) {
  Desk desk;
  FakeElement dying = button("Save", {10, 10, 60, 30});
  dying.name_throws = true;
  desk.tree.apps = {program(7, {window({dying})})};
  EXPECT_EQ(desk.ground({"Save", std::nullopt, "d"}), "Grounding task failed: the tree went away");
  desk.tree.apps = {program(7, {window({button("Save", {10, 10, 60, 30})})})};
  EXPECT_TRUE(desk.ground({"Save", std::nullopt, "d"}).starts_with(R"(-> {"success":true)"));
}

// The longer side is scaled down to 1152 and the aspect is kept: 2000 by 1000 becomes 1152 by 576,
// and 1000 by 3000 becomes 384 by 1152. 3000 by 1 keeps a height of 1 although 1152 / 3000 of it
// is less. Pictures within 1152, such as 40 by 30, keep their size.
TEST(GroundingModelImage, PreparedImages) {
  struct Case {
    uint32_t width, height;
    std::string result;  // "WxH" of the PNG or the sentence
  };
  const std::vector<Case> cases = {
      {2000, 1000, "1152x576"}, {1000, 3000, "384x1152"}, {1152, 100, "1152x100"},
      {3000, 1, "1152x1"},      {40, 30, "40x30"},
  };
  for (const auto& c : cases) {
    // Four bytes per pixel, every byte 0x7f.
    const std::string pixels(size_t{c.width} * c.height * 4, '\x7f');
    auto png = vision::prepare_model_image(pixels, c.width, c.height);
    ASSERT_TRUE(png.ok()) << png.error().message;
    auto header = image::read_image_header(*png);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(std::to_string(header->width) + "x" + std::to_string(header->height), c.result);
  }
  // A 2000 by 10 picture is scaled down and decoded again to check a pixel after resizing.
  auto decoded = image::decode_image(*vision::prepare_model_image(std::string(2000 * 10 * 4, '\x7f'), 2000, 10));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->pixels[0], 0x7f);  // a flat picture stays flat through the filter
  // Two by two at four bytes per pixel needs 16 bytes, so 11 is refused before any encoding.
  EXPECT_EQ(vision::prepare_model_image(std::string(11, '\0'), 2, 2).error().message,
            "screenshot bytes do not match dimensions");
  // A zero-size picture is refused with its own message.
  EXPECT_EQ(vision::prepare_model_image("", 0, 0).error().message, "cannot ground an empty screenshot");
}

}  // namespace
}  // namespace orvane
