/// A system library opened at run time by its soname, for the big ones only a
/// few commands need (HTTP, text recognition). Linked, they and everything they
/// pull in would be mapped and relocated before `main` on every start; opened
/// on first use, a start that never needs them never pays. Handles are never
/// closed: the libraries keep threads and exit handlers of their own.
#pragma once

#include <dlfcn.h>

#include <optional>
#include <string>

#include "core/result.h"

namespace orvane::platform {

class SharedLibrary {
 public:
  /// Opens `soname`; by default every symbol is bound now (so a mismatch shows
  /// here, not mid-call) and kept out of the global scope.
  explicit SharedLibrary(const char* soname, int mode = RTLD_NOW | RTLD_LOCAL) : handle_(::dlopen(soname, mode)) {
    if (handle_ == nullptr) failure_ = loader_text();
  }

  bool opened() const { return handle_ != nullptr; }

  /// Points `slot` at the function `name`; a missing one is kept as the failure.
  template <class Function>
  void bind(Function*& slot, const char* name) {
    slot = nullptr;
    if (handle_ == nullptr) return;
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) {
      if (!failure_) failure_ = loader_text();
      return;
    }
    slot = reinterpret_cast<Function*>(address);
  }

  /// Success when the library and every bound name were found; otherwise
  /// `what` followed by the loader's text for the first failure.
  Status status(const std::string& what) const {
    if (failure_) return make_error(what + ": " + *failure_);
    return ok_status();
  }

 private:
  static std::string loader_text() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown loader error";
  }

  void* handle_;
  std::optional<std::string> failure_;
};

}  // namespace orvane::platform
