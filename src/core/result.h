/// Errors as values: a command's failure is a fixed sentence, never an exception.
/// `Result<T>` holds either a value or an `Error` whose message is already the
/// sentence the page will see, and whose code says what kind of failure it is,
/// so the page can act on the kind without reading the words.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvane {

/// The kinds of failure the page tells apart. Each module's error kinds map
/// onto these where it builds its errors; anything else is `Failed`.
enum class ErrorCode {
  Failed,
  UnknownCommand,
  InvalidArgs,
  Blocked,
  OutsideArea,
  CredentialPath,
  InvalidRequest,
  StoreUnavailable,
  NotFound,
  InvalidInput,
  Limit,
  BackendUnavailable,
  NoDisplay,
  EncodeFailed,
};

struct ErrorCodeName {
  ErrorCode code;
  std::string_view name;
};

/// Every code with its name in the reply envelope; the page's list of codes is
/// generated from this (`orvane-invoke --error-codes`).
inline constexpr std::array<ErrorCodeName, 14> kErrorCodes = {{
    {ErrorCode::Failed, "failed"},
    {ErrorCode::UnknownCommand, "unknown_command"},
    {ErrorCode::InvalidArgs, "invalid_args"},
    {ErrorCode::Blocked, "blocked"},
    {ErrorCode::OutsideArea, "outside_area"},
    {ErrorCode::CredentialPath, "credential_path"},
    {ErrorCode::InvalidRequest, "invalid_request"},
    {ErrorCode::StoreUnavailable, "store_unavailable"},
    {ErrorCode::NotFound, "not_found"},
    {ErrorCode::InvalidInput, "invalid_input"},
    {ErrorCode::Limit, "limit"},
    {ErrorCode::BackendUnavailable, "backend_unavailable"},
    {ErrorCode::NoDisplay, "no_display"},
    {ErrorCode::EncodeFailed, "encode_failed"},
}};

/// The code's name as the page reads it.
constexpr std::string_view error_code_name(ErrorCode code) {
  for (const auto& entry : kErrorCodes) {
    if (entry.code == code) return entry.name;
  }
  return "failed";
}

/// One rendered error sentence, the OS's error number behind it when there is
/// one, for callers that render the number too (see core/os_error.h), and its kind.
struct Error {
  std::string message;
  int os_code = 0;
  ErrorCode code = ErrorCode::Failed;
};

/// Builds an error from a sentence.
inline Error make_error(std::string message, ErrorCode code = ErrorCode::Failed) {
  return Error{std::move(message), 0, code};
}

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
