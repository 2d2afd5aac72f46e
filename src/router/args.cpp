// Decoding command arguments from JSON, with serde-style descriptions of what
// was found instead.
#include "router/args.h"

#include <limits>
#include <utility>

namespace orvane {

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

namespace {
// Whether `value` has containers nested more than `limit` deep (the value itself counted).
bool deeper_than(const json& value, size_t limit) {
  std::vector<std::pair<const json*, size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [at, depth] = pending.back();
    pending.pop_back();
    if (!at->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *at) pending.emplace_back(&child, depth + 1);
  }
  return false;
}
}  // namespace

std::optional<Error> nesting_error(std::string_view command, const json& args) {
  const std::string reason = "nested more than " + std::to_string(kMaxArgDepth) + " levels deep";
  if (!args.is_object()) {
    if (!deeper_than(args, kMaxArgDepth)) return std::nullopt;
    return make_error("invalid args for command `" + std::string(command) + "`: " + reason, ErrorCode::InvalidArgs);
  }
  for (const auto& [key, value] : args.items()) {
    if (deeper_than(value, kMaxArgDepth - 1)) {
      return make_error("invalid args `" + key + "` for command `" + std::string(command) + "`: " + reason,
                        ErrorCode::InvalidArgs);
    }
  }
  return std::nullopt;
}

namespace {
// Integers of either JSON sign class, checked against [lo, hi]; fractions are refused.
template <class T>
Result<T> decode_integer(const json& value, std::string_view expected) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    int64_t v = value.get<int64_t>();
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      return make_error("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
    }
    return static_cast<T>(v);
  }
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return make_error("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
    }
    return static_cast<T>(v);
  }
  return make_error(invalid_type(value, expected));
}
}  // namespace

Result<std::string> ArgDecoder<std::string>::decode(const json& value) {
  if (!value.is_string()) return make_error(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<int32_t> ArgDecoder<int32_t>::decode(const json& value) { return decode_integer<int32_t>(value, "i32"); }
Result<int64_t> ArgDecoder<int64_t>::decode(const json& value) { return decode_integer<int64_t>(value, "i64"); }
Result<uint32_t> ArgDecoder<uint32_t>::decode(const json& value) { return decode_integer<uint32_t>(value, "u32"); }

Result<bool> ArgDecoder<bool>::decode(const json& value) {
  if (!value.is_boolean()) return make_error(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::vector<std::string>> ArgDecoder<std::vector<std::string>>::decode(const json& value) {
  if (!value.is_array()) return make_error(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return make_error(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<float>> ArgDecoder<std::vector<float>>::decode(const json& value) {
  if (!value.is_array()) return make_error(invalid_type(value, "a sequence"));
  std::vector<float> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_number()) return make_error(invalid_type(item, "f32"));
    out.push_back(item.get<float>());
  }
  return out;
}

const json* ArgReader::lookup(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

}  // namespace orvane
