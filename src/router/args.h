/// Argument decoding for commands. Each argument is looked up under its exact
/// camelCase key; the first failing key ends decoding with
/// "invalid args `{key}` for command `{name}`: {reason}".
/// Modules add record types by specialising `ArgDecoder<T>`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvane {

/// serde-style one-line description of a JSON value ("integer `5`", "null", ...).
std::string describe_json_value(const json& value);

/// "invalid type: {found}, expected {expected}".
std::string invalid_type(const json& found, std::string_view expected);

/// How deep arguments may nest, counting the arguments object itself. Deeper
/// values are refused before anything copies or prints them: those walks
/// recurse, and a hostile 100,000-deep array would overflow the stack.
inline constexpr size_t kMaxArgDepth = 128;

/// The "invalid args" error for arguments nested deeper than `kMaxArgDepth`,
/// naming the first top-level key that does; nothing when they are within it.
/// Walks without recursion.
std::optional<Error> nesting_error(std::string_view command, const json& args);

/// Decodes one present, non-absent JSON value into T; the error is the reason.
/// Optional types also receive null (and decode it to no value).
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static Result<std::string> decode(const json& value);
};
template <>
struct ArgDecoder<int32_t> {
  static Result<int32_t> decode(const json& value);
};
template <>
struct ArgDecoder<int64_t> {
  static Result<int64_t> decode(const json& value);
};
template <>
struct ArgDecoder<uint32_t> {
  static Result<uint32_t> decode(const json& value);
};
template <>
struct ArgDecoder<bool> {
  static Result<bool> decode(const json& value);
};
template <>
struct ArgDecoder<std::vector<std::string>> {
  static Result<std::vector<std::string>> decode(const json& value);
};
template <>
struct ArgDecoder<std::vector<float>> {
  static Result<std::vector<float>> decode(const json& value);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

/// Reads arguments in table order and latches the first failure, so later
/// reads are no-ops and the command body never runs.
class ArgReader {
 public:
  ArgReader(std::string_view command, const json& args) : command_(command), args_(args) {}

  template <class T>
  T get(const char* key) {
    if (error_) return T{};
    const json* found = lookup(key);
    if constexpr (IsOptional<T>::value) {
      if (found == nullptr || found->is_null()) return T{};
      auto decoded = ArgDecoder<typename T::value_type>::decode(*found);
      if (!decoded.ok()) return fail<T>(key, decoded.error().message);
      return T{std::move(decoded).value()};
    } else {
      if (found == nullptr) {
        return fail<T>(key, "command " + std::string(command_) + " missing required key " + key);
      }
      auto decoded = ArgDecoder<T>::decode(*found);
      if (!decoded.ok()) return fail<T>(key, decoded.error().message);
      return std::move(decoded).value();
    }
  }

  bool failed() const { return error_.has_value(); }
  const Error& error() const { return *error_; }

 private:
  const json* lookup(const char* key) const;

  template <class T>
  T fail(const char* key, const std::string& reason) {
    error_ = make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason,
                        ErrorCode::InvalidArgs);
    return T{};
  }

  std::string_view command_;
  const json& args_;
  std::optional<Error> error_;
};

}  // namespace orvane
