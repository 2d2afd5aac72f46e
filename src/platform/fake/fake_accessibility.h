/// A scripted accessibility tree for tests: applications with their process
/// ids, elements with names, boxes and on-screen flags, failures on demand,
/// elements that come and go, and a count of the calls made.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/accessibility_tree.h"

namespace orvane::platform::fake {

struct FakeElement {
  std::string name;
  std::string role = "push button";
  ElementBox box{};
  bool on_screen = true;
  std::vector<FakeElement> children;
  /// Asked on every read of the parent's children: false leaves this element out.
  std::function<bool()> present = [] { return true; };
  std::optional<std::string> name_error, children_error, bounds_error, state_error;
  /// Reading the name throws (a search that dies while holding the lock).
  bool name_throws = false;
};

struct FakeApp {
  int64_t pid = 0;
  FakeElement root;
};

class FakeAccessibility final : public AccessibilitySource {
 public:
  std::vector<FakeApp> apps;
  std::optional<std::string> open_error, apps_error;
  /// Sessions opened and name reads made so far.
  int opened = 0;
  int name_reads = 0;

  Result<std::unique_ptr<AccessibilityTree>> open() override {
    ++opened;
    if (open_error) return make_error(*open_error);
    return std::unique_ptr<AccessibilityTree>(new Tree(*this));
  }

 private:
  // Paths are the child indices from the application's root: "/", "/0", "/0/2".
  class Tree final : public AccessibilityTree {
   public:
    explicit Tree(FakeAccessibility& owner) : owner_(owner) {}
    Result<std::vector<AccessibleApp>> applications() override {
      if (owner_.apps_error) return make_error(*owner_.apps_error);
      std::vector<AccessibleApp> out;
      for (size_t i = 0; i < owner_.apps.size(); ++i) {
        out.push_back(AccessibleApp{ElementRef{std::to_string(i), "/"}, owner_.apps[i].pid});
      }
      return out;
    }
    Result<std::vector<ElementRef>> children(const ElementRef& ref) override {
      const FakeElement& element = find(ref);
      if (element.children_error) return make_error(*element.children_error);
      std::vector<ElementRef> out;
      for (size_t i = 0; i < element.children.size(); ++i) {
        if (!element.children[i].present()) continue;
        out.push_back(ElementRef{ref.app, (ref.path == "/" ? "/" : ref.path + "/") + std::to_string(i)});
      }
      return out;
    }
    Result<std::string> name(const ElementRef& ref) override {
      ++owner_.name_reads;
      const FakeElement& element = find(ref);
      if (element.name_throws) throw std::runtime_error("the tree went away");
      if (element.name_error) return make_error(*element.name_error);
      return element.name;
    }
    Result<ElementBox> bounds(const ElementRef& ref) override {
      const FakeElement& element = find(ref);
      if (element.bounds_error) return make_error(*element.bounds_error);
      return element.box;
    }
    Result<std::string> role(const ElementRef& ref) override { return find(ref).role; }
    Result<bool> on_screen(const ElementRef& ref) override {
      const FakeElement& element = find(ref);
      if (element.state_error) return make_error(*element.state_error);
      return element.on_screen;
    }

   private:
    const FakeElement& find(const ElementRef& ref) const {
      const FakeElement* at = &owner_.apps.at(std::stoul(ref.app)).root;
      size_t pos = 1;
      while (pos < ref.path.size()) {
        const size_t end = ref.path.find('/', pos);
        const size_t cut = end == std::string::npos ? ref.path.size() : end;
        at = &at->children.at(std::stoul(ref.path.substr(pos, cut - pos)));
        pos = cut + 1;
      }
      return *at;
    }
    FakeAccessibility& owner_;
  };
};

}  // namespace orvane::platform::fake
