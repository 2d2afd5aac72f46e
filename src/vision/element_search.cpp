// The accessibility tier of the grounding: the one on-screen element whose name
// holds the target's text.
#include "vision/element_search.h"

#include <thread>

#include "core/log.h"
#include "core/unicode.h"

namespace orvane::vision {
namespace {

// A matching element, the top-level window it lies in and the process behind it.
struct Found {
  platform::ElementRef element;
  platform::ElementRef window;
  int64_t pid = 0;
};

struct Walk {
  platform::AccessibilityTree& tree;
  const std::string& wanted;  // lower-cased
  int max_depth;
  std::vector<Found> found;
  std::optional<Error> failure;
  bool exact = false;  // a name equal to the text, not only holding it
  // Where the walk is: the application's process and the top-level window (level 2).
  int64_t pid = 0;
  platform::ElementRef window;

  // Tests `element` at `level`, then its children one level deeper; a branch
  // whose children cannot be read ends quietly, a name that cannot be read ends the walk.
  void visit(const platform::ElementRef& element, int level) {
    if (failure) return;
    auto name = tree.name(element);
    if (!name.ok()) {
      failure = name.error();
      return;
    }
    const std::string lowered = to_lower_unicode(*name);
    if (level == 2) window = element;
    if (lowered.find(wanted) != std::string::npos) {
      found.push_back(Found{element, window, pid});
      if (trim_unicode(lowered) == wanted) exact = true;
    }
    if (level < max_depth) descend(element, level + 1);
  }

  void descend(const platform::ElementRef& parent, int level) {
    auto children = tree.children(parent);
    if (!children.ok()) return;
    for (const auto& child : *children) {
      visit(child, level);
      if (failure) return;
    }
  }
};

}  // namespace

std::mutex& vision_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

// Of several matches, those of the role the target names, when any are.
std::vector<Found> prefer_role(platform::AccessibilityTree& tree, std::vector<Found> found, const std::string& role_word) {
  if (role_word.empty() || found.size() < 2) return found;
  std::vector<Found> of_role;
  for (const auto& candidate : found) {
    auto role = tree.role(candidate.element);
    if (role.ok() && role_matches(role_word, *role)) of_role.push_back(candidate);
  }
  return of_role.empty() ? found : of_role;
}

}  // namespace

Result<ElementSearch> find_automation_element(platform::AccessibilitySource& source, const SemanticTarget& target,
                                              const SearchSettings& settings) {
  const auto match_text = target_match_text(target);
  if (!match_text) return ElementSearch{};
  const RoleSplit split = split_role_word(*match_text);
  const std::string wanted = to_lower_unicode(split.text);

  std::lock_guard hold(vision_lock());
  auto tree = source.open();
  if (!tree.ok()) {
    log::warn(log::kVision, "element search unavailable, continuing without it: {}", tree.error().message);
    return ElementSearch{};
  }

  const auto start = settings.now();
  std::vector<Found> found;
  ElementSearch outcome;
  while (true) {
    auto apps = (*tree)->applications();
    if (!apps.ok()) return make_error("cannot read desktop element tree: " + apps.error().message);
    Walk walk{**tree, wanted, settings.max_depth, {}, std::nullopt, false, 0, {}};
    // The desktop root is level 1 and never a candidate; applications sit
    // between it and their windows without a level of their own.
    for (const auto& app : *apps) {
      if (app.pid != 0 && settings.own_pids.count(app.pid) != 0) continue;
      walk.pid = app.pid;
      walk.descend(app.root, 2);
      if (walk.failure) return make_error("element search failed: " + walk.failure->message);
    }
    if (!walk.found.empty()) {
      found = std::move(walk.found);
      outcome.exact_name = walk.exact;
      break;
    }
    if (settings.now() - start >= settings.time_limit) return outcome;
    settings.sleep(settings.retry_interval);
  }

  found = prefer_role(**tree, std::move(found), split.role);
  outcome.matches = found.size();

  struct Candidate {
    platform::ElementBox box;
    bool on_screen;
  };
  std::vector<Candidate> candidates;
  for (const auto& candidate : found) {
    auto box = (*tree)->bounds(candidate.element);
    if (!box.ok()) return make_error("cannot read element bounds: " + box.error().message);
    auto shown = (*tree)->on_screen(candidate.element);
    candidates.push_back(Candidate{*box, shown.ok() && *shown});
  }
  if (candidates.size() != 1) return outcome;
  const Candidate& only = candidates.front();
  if (!only.on_screen || only.box.left >= only.box.right || only.box.top >= only.box.bottom) return outcome;
  outcome.box = only.box;
  outcome.pid = found.front().pid;
  // The window's box tells which of the program's windows holds the element;
  // an element that is itself a top-level window is its own.
  if (auto window_box = (*tree)->bounds(found.front().window); window_box.ok()) outcome.window_box = *window_box;
  return outcome;
}

}  // namespace orvane::vision
