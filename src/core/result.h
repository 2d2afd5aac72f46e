/// Errors as values: a command's failure is a fixed sentence, never an exception.
/// `Result<T>` holds either a value or an `Error` whose message is already the
/// sentence the page will see.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvane {

/// One rendered error sentence, and the OS's error number behind it when there
/// is one, for callers that render the number too (see core/os_error.h).
struct Error {
  std::string message;
  int os_code = 0;
};

/// Builds an error from a sentence.
inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

/// A success without a value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace orvane

/// Returns the error of `expr` from the enclosing function when it failed.
#define ORVANE_TRY(expr)                        \
  do {                                          \
    auto orvane_try_result_ = (expr);           \
    if (!orvane_try_result_.ok()) return orvane_try_result_.error(); \
  } while (0)
