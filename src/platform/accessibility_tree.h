/// The accessibility seam: the desktop's tree of on-screen elements, read one
/// call at a time so the element search (vision/element_search) can walk it
/// with its own depth limit and retries. `atspi/` holds the AT-SPI backend (a
/// private D-Bus connection to the accessibility bus, kept between sessions,
/// every call with a time-out); `fake/` a scripted tree.
///
/// Threading: a session belongs to the thread that opened it; one session per
/// search, dropped at its end. Errors carry the backend's own text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvane::platform {

/// One element: the address of the application that serves it and its path there.
struct ElementRef {
  std::string app;
  std::string path;
  bool operator==(const ElementRef&) const = default;
};

/// A top-level application on the desktop and the process behind it (0 when unknown).
struct AccessibleApp {
  ElementRef root;
  int64_t pid = 0;
};

/// An element's box in desktop pixels.
struct ElementBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

/// One open session on the tree. An element whose application does not answer
/// within the backend's call time-out reads as nameless, childless and
/// off-screen, and the application is not asked again in this session, so a
/// hung program costs one time-out per search rather than ending it.
class AccessibilityTree {
 public:
  virtual ~AccessibilityTree() = default;
  /// The applications on the desktop, in the registry's order.
  virtual Result<std::vector<AccessibleApp>> applications() = 0;
  /// The element's children in order.
  virtual Result<std::vector<ElementRef>> children(const ElementRef& element) = 0;
  /// The element's accessible name.
  virtual Result<std::string> name(const ElementRef& element) = 0;
  /// The element's box in desktop pixels.
  virtual Result<ElementBox> bounds(const ElementRef& element) = 0;
  /// The element's role as the backend names it ("push button", "check box", "text", ...).
  virtual Result<std::string> role(const ElementRef& element) = 0;
  /// Whether the element is visible and showing.
  virtual Result<bool> on_screen(const ElementRef& element) = 0;
};

class AccessibilitySource {
 public:
  virtual ~AccessibilitySource() = default;
  /// A session on the tree; an error means there is no usable accessibility
  /// bus (none configured, or it cannot be reached).
  virtual Result<std::unique_ptr<AccessibilityTree>> open() = 0;
};

/// The host's accessibility tree (AT-SPI over the session's accessibility bus).
AccessibilitySource& system_accessibility_source();

}  // namespace orvane::platform
