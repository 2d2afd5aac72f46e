// The stores' JSON: a strict reader that names what is wrong, and the writer
// that gives back exactly the format it reads.
#include "credentials/store_json.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

namespace orvane::credentials {
namespace {

// ---- Strict parsing -----------------------------------------------------------

// An input iterator that remembers how far the parser has read: SAX events
// carry no position, and a duplicate key should still be placed in the text.
class ReadTracker {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Every copy of the tracker (begin, end and the parser's own copies) points at the same
  // `furthest` mark, so the position read so far is kept in one place: `read_to` in
  // parse_strict_json, which StrictBuilder reads through `read_to_`.
  ReadTracker(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  ReadTracker& operator++() {
    ++at_;
    // The mark only moves forward, so a copy that lags behind, such as the one post-increment
    // returns, never lowers it.
    if (at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  ReadTracker operator++(int) {
    ReadTracker old = *this;
    ++*this;
    return old;
  }
  // Equality looks at the position alone, so a copy reaching the end iterator compares equal to it
  // whatever mark each points at.
  bool operator==(const ReadTracker& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// `None` means nothing has been recorded yet; parse_error relies on it to keep only the first
// failure.
enum class Failure { None, Syntax, EndOfInput, Trailing, DuplicateKey, NumberRange };

// `None` falls through to the generic text as well, so a parse that stops with no recorded failure
// still gets a reason.
std::string_view failure_reason(Failure failure) {
  switch (failure) {
    case Failure::EndOfInput: return "unexpected end of input";
    case Failure::Trailing: return "trailing characters";
    case Failure::DuplicateKey: return "duplicate key";
    case Failure::NumberRange: return "number out of range";
    case Failure::None:
    case Failure::Syntax: break;
  }
  return "syntax error";
}

// Builds the document like the library's own DOM builder, but refuses a key
// that repeats within one object and keeps only a content-free account of a
// failure (the library's messages quote the text they stopped at).
class StrictBuilder final : public nlohmann::json_sax<json> {
 public:
  // `text_size_` tells end of input apart and clamps offsets; `begin_` and `read_to_` turn the
  // tracker's furthest pointer into a byte offset.
  StrictBuilder(size_t text_size, const char* begin, const char* const* read_to)
      : text_size_(text_size), begin_(begin), read_to_(read_to) {}

  // Each scalar goes into the current slot; a scalar read with no container open is the whole
  // document and marks it complete.
  bool null() override { return place(json(nullptr)); }
  bool boolean(bool value) override { return place(json(value)); }
  bool number_integer(number_integer_t value) override { return place(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return place(json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override { return place(json(value)); }
  bool string(string_t& value) override { return place(json(std::move(value))); }
  bool binary(binary_t& value) override { return place(json::binary(std::move(value))); }

  // Each object gets its own key set, so only keys of the same object clash: {"a":{"a":1}} is
  // accepted, {"a":1,"a":2} is not.
  bool start_object(std::size_t /*size*/) override {
    open_.push_back(slot_for(json::object()));
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    // A failed insert means the key was already seen in this object; the offset is as far as the
    // parser has read, which falls at the repeated key.
    if (!keys_.back().insert(name).second) {
      failure_ = Failure::DuplicateKey;
      failure_offset_ = static_cast<size_t>(*read_to_ - begin_);
      return false;
    }
    // The next value placed under this object is stored under this name by slot_for.
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    // Only objects push a key set, so popping here keeps `keys_` in step with the open objects
    // while arrays come and go.
    keys_.pop_back();
    return close();
  }
  bool start_array(std::size_t /*size*/) override {
    open_.push_back(slot_for(json::array()));
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    // A failure already recorded, such as a duplicate key, is kept as it is.
    if (failure_ != Failure::None) return false;
    // The parser counts the end of input as one more character read.
    if (complete_) failure_ = Failure::Trailing;
    else if (position > text_size_) failure_ = Failure::EndOfInput;
    else if (error.id == 406) failure_ = Failure::NumberRange;
    else failure_ = Failure::Syntax;
    failure_offset_ = std::min(position, text_size_);
    return false;
  }

  Failure failure() const { return failure_; }
  size_t failure_offset() const { return failure_offset_; }
  // Moves the root out; meaningful once, after a parse with no failure.
  json take_root() { return std::move(root_); }

 private:
  bool place(json&& value) {
    slot_for(std::move(value));
    // `complete_` is set only when nothing is open, i.e. when the value just placed is the
    // top-level one; parse_error then treats any later error as trailing text.
    if (open_.empty()) complete_ = true;
    return true;
  }

  bool close() {
    open_.pop_back();
    // Closing the outermost container completes the document the same way a top-level scalar does.
    if (open_.empty()) complete_ = true;
    return true;
  }

  // Only the innermost open container grows, so pointers to the open ones stay valid.
  json* slot_for(json&& value) {
    // A value with no open container is the document itself.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    // Arrays append; objects store under `pending_key_`, and since repeated keys are refused
    // first, this always creates a new member. The returned pointer is pushed on `open_` when the
    // value is a container.
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  size_t text_size_;
  const char* begin_;
  // Points at parse_strict_json's `read_to`, which the trackers advance.
  const char* const* read_to_;
  json root_;
  // Containers still being filled, innermost last.
  std::vector<json*> open_;
  // One key set per open object; arrays have none.
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  bool complete_ = false;
  Failure failure_ = Failure::None;
  size_t failure_offset_ = 0;
};

// "line L column C" of the byte offset, both counted the way editors show them.
std::string place_in_text(std::string_view text, size_t offset) {
  // Clamped so an offset past the text still names a place in it.
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {} column {}", line, offset - line_start);
}

// ---- Record decoding ------------------------------------------------------------

// How a decoding failure is worded. From a file: value kinds only, plus the field
// path. From an argument: the router's value descriptions, no path.
struct Wording {
  // True for the store files (kinds only, with field paths); false for credentials_save's
  // argument.
  bool from_file;
};

struct Field {
  // In the object form the key; in the array form the field's position in the table gives its
  // index.
  const char* name;
  bool required;
};

std::string describe(const json& value, Wording wording) {
  // File wording names only the value's kind, so no stored text reaches an error; signed and
  // unsigned numbers both read "integer".
  if (!wording.from_file) return describe_json_value(value);
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Error decode_error(std::string reason, const std::string& path, Wording wording) {
  // For example a missing secret in the third key gives "missing field `secret` at
  // credentials[2]"; argument errors never carry a path.
  if (wording.from_file && !path.empty()) reason += " at " + path;
  return make_error(std::move(reason));
}

std::string field_path(const std::string& parent, const char* name) {
  // Top-level records pass an empty parent, so "active_id" stays bare while nested ones read
  // "credentials[0].id".
  return parent.empty() ? std::string(name) : parent + "." + name;
}

// The values of a record's fields, by key from an object or by position from an
// array; nullptr where an optional field is absent.
template <size_t N>
Result<std::array<const json*, N>> record_fields(const json& value, const char* record,
                                                 const std::array<Field, N>& fields, const std::string& path,
                                                 Wording wording) {
  // Starts all null, so optional fields that are absent, or past the end of a short array, stay
  // nullptr.
  std::array<const json*, N> found{};
  if (value.is_object()) {
    for (size_t i = 0; i < N; ++i) {
      // Keys not listed in `fields` are never looked at, so extra keys pass.
      auto it = value.find(fields[i].name);
      if (it != value.end()) found[i] = &*it;
      else if (fields[i].required) return decode_error(fmt::format("missing field `{}`", fields[i].name), path, wording);
    }
    return found;
  }
  if (value.is_array()) {
    bool short_of_required = false;
    // A short array is accepted only when every missing trailing field is optional: a
    // StoredCredential of 8 elements lacks only `last_used_at` and passes, while 7 elements lack
    // `created_at` and fail with "invalid length 7, expected struct StoredCredential with 9
    // elements".
    for (size_t i = value.size(); i < N; ++i) short_of_required = short_of_required || fields[i].required;
    if (value.size() > N || short_of_required) {
      return decode_error(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, N),
                          path, wording);
    }
    for (size_t i = 0; i < value.size(); ++i) found[i] = &value[i];
    return found;
  }
  return decode_error(fmt::format("invalid type: {}, expected struct {}", describe(value, wording), record), path,
                      wording);
}

// No coercion: a number or null where text is required is an error.
Result<std::string> string_field(const json& value, const std::string& path, Wording wording) {
  if (!value.is_string()) {
    return decode_error(fmt::format("invalid type: {}, expected a string", describe(value, wording)), path, wording);
  }
  return value.get<std::string>();
}

Result<std::optional<std::string>> optional_string_field(const json* value, const std::string& path,
                                                         Wording wording) {
  // An absent field and an explicit null both decode to no value.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  auto text = string_field(*value, path, wording);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(text).value());
}

Result<uint64_t> u64_field(const json& value, const std::string& path, Wording wording) {
  // Unsigned and non-negative signed integers are accepted; a negative one is an invalid value,
  // while a float (even 1.0) or any other kind is an invalid type.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    if (value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
    std::string found = wording.from_file ? "integer" : describe_json_value(value);
    return decode_error(fmt::format("invalid value: {}, expected u64", found), path, wording);
  }
  return decode_error(fmt::format("invalid type: {}, expected u64", describe(value, wording)), path, wording);
}

Result<std::optional<uint64_t>> optional_u64_field(const json* value, const std::string& path, Wording wording) {
  if (value == nullptr || value->is_null()) return std::optional<uint64_t>();
  auto number = u64_field(*value, path, wording);
  if (!number) return number.error();
  return std::optional<uint64_t>(*number);
}

// Unpacks a Result into `target`, or returns its error from the enclosing function.
#define ORVANE_DECODE_INTO(target, expr)  \
  do {                                    \
    auto decoded_ = (expr);               \
    if (!decoded_.ok()) return decoded_.error(); \
    (target) = std::move(decoded_).value(); \
  } while (0)

// The order matches StoredCredential and the array form's positions; decode_stored_credential
// indexes `f` by this order.
constexpr std::array<Field, 9> kStoredCredentialFields{{{"id", true},
                                                        {"provider", true},
                                                        {"label", true},
                                                        {"secret", true},
                                                        {"preview", true},
                                                        {"model", false},
                                                        {"base_url", false},
                                                        {"created_at", true},
                                                        {"last_used_at", false}}};

// Required slots are dereferenced without a check: record_fields fails before returning a null for
// any required field in either form.
Result<StoredCredential> decode_stored_credential(const json& value, const std::string& path) {
  const Wording file{true};
  auto fields = record_fields(value, "StoredCredential", kStoredCredentialFields, path, file);
  if (!fields) return fields.error();
  const auto& f = *fields;
  StoredCredential out;
  // Fields are decoded in table order and the first failure is returned, so only one problem is
  // reported per key.
  ORVANE_DECODE_INTO(out.id, string_field(*f[0], field_path(path, "id"), file));
  ORVANE_DECODE_INTO(out.provider, string_field(*f[1], field_path(path, "provider"), file));
  ORVANE_DECODE_INTO(out.label, string_field(*f[2], field_path(path, "label"), file));
  ORVANE_DECODE_INTO(out.secret, string_field(*f[3], field_path(path, "secret"), file));
  ORVANE_DECODE_INTO(out.preview, string_field(*f[4], field_path(path, "preview"), file));
  ORVANE_DECODE_INTO(out.model, optional_string_field(f[5], field_path(path, "model"), file));
  ORVANE_DECODE_INTO(out.base_url, optional_string_field(f[6], field_path(path, "base_url"), file));
  ORVANE_DECODE_INTO(out.created_at, u64_field(*f[7], field_path(path, "created_at"), file));
  ORVANE_DECODE_INTO(out.last_used_at, optional_u64_field(f[8], field_path(path, "last_used_at"), file));
  return out;
}

// Absent optionals are written as null, so every key is present in the file.
json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

Result<json> parse_strict_json(std::string_view text) {
  // The library skips a byte-order mark; the file form has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return make_error(fmt::format("{} at {}", failure_reason(Failure::Syntax), place_in_text(text, 1)));
  }
  // Starts at the first byte; every tracker copy advances it as the parser reads.
  const char* read_to = text.data();
  StrictBuilder builder(text.size(), text.data(), &read_to);
  // Strict mode makes the library report anything after the value, which parse_error records as
  // trailing characters because the document is by then complete.
  bool parsed = json::sax_parse(ReadTracker(text.data(), &read_to), ReadTracker(text.data() + text.size(), &read_to),
                                &builder, json::input_format_t::json, /*strict=*/true);
  // Both checks are needed: a callback returning false records the failure in the builder, and the
  // library may still report its own failure.
  if (!parsed || builder.failure() != Failure::None) {
    return make_error(fmt::format("{} at {}", failure_reason(builder.failure()),
                                  place_in_text(text, builder.failure_offset())));
  }
  return builder.take_root();
}

// Both fields are optional, so {} or [] decodes to an empty store with no active key.
Result<CredentialStore> decode_credential_store(const json& value) {
  const Wording file{true};
  constexpr std::array<Field, 2> kFields{{{"credentials", false}, {"active_id", false}}};
  auto fields = record_fields(value, "CredentialStore", kFields, "", file);
  if (!fields) return fields.error();
  CredentialStore store;
  if (const json* list = (*fields)[0]) {
    // An explicit null list is refused here, unlike null optional strings.
    if (!list->is_array()) {
      return decode_error(fmt::format("invalid type: {}, expected a sequence", describe(*list, file)), "credentials",
                          file);
    }
    store.credentials.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
      // Each element's path carries its index, so a nested error reads like "invalid type:
      // integer, expected a string at credentials[1].label".
      auto credential = decode_stored_credential((*list)[i], fmt::format("credentials[{}]", i));
      if (!credential) return credential.error();
      store.credentials.push_back(std::move(credential).value());
    }
  }
  // `active_id` is decoded on its own; nothing here checks that it names one of the decoded keys.
  ORVANE_DECODE_INTO(store.active_id, optional_string_field((*fields)[1], "active_id", file));
  return store;
}

// Decoded like the key store: both tokens optional, null or absent meaning none.
Result<SessionTokens> decode_session_tokens(const json& value) {
  const Wording file{true};
  constexpr std::array<Field, 2> kFields{{{"access_token", false}, {"refresh_token", false}}};
  auto fields = record_fields(value, "SessionTokens", kFields, "", file);
  if (!fields) return fields.error();
  SessionTokens tokens;
  ORVANE_DECODE_INTO(tokens.access_token, optional_string_field((*fields)[0], "access_token", file));
  ORVANE_DECODE_INTO(tokens.refresh_token, optional_string_field((*fields)[1], "refresh_token", file));
  return tokens;
}

Result<CredentialInput> decode_credential_input(const json& value) {
  // Argument wording: reasons use the router's value descriptions and carry no field path.
  const Wording argument{false};
  constexpr std::array<Field, 6> kFields{{{"provider", true},
                                         {"label", true},
                                         {"secret", true},
                                         {"preview", true},
                                         {"model", false},
                                         {"base_url", false}}};
  auto fields = record_fields(value, "CredentialInput", kFields, "", argument);
  if (!fields) return fields.error();
  const auto& f = *fields;
  CredentialInput input;
  // The empty path keeps every reason free of a location, as decode_error appends none.
  ORVANE_DECODE_INTO(input.provider, string_field(*f[0], "", argument));
  ORVANE_DECODE_INTO(input.label, string_field(*f[1], "", argument));
  ORVANE_DECODE_INTO(input.secret, string_field(*f[2], "", argument));
  ORVANE_DECODE_INTO(input.preview, string_field(*f[3], "", argument));
  ORVANE_DECODE_INTO(input.model, optional_string_field(f[4], "", argument));
  ORVANE_DECODE_INTO(input.base_url, optional_string_field(f[5], "", argument));
  return input;
}

// Each key is written with every field, absent optionals as null, so decode_credential_store reads
// the result back into an equal store.
json encode_credential_store(const CredentialStore& store) {
  json list = json::array();
  for (const auto& c : store.credentials) {
    json item = json::object();
    item["id"] = c.id;
    item["provider"] = c.provider;
    item["label"] = c.label;
    item["secret"] = c.secret;
    item["preview"] = c.preview;
    item["model"] = optional_text(c.model);
    item["base_url"] = optional_text(c.base_url);
    item["created_at"] = c.created_at;
    // Absent `last_used_at` is written as null, the form optional_u64_field reads back as no
    // value.
    item["last_used_at"] = c.last_used_at ? json(*c.last_used_at) : json(nullptr);
    list.push_back(std::move(item));
  }
  json out = json::object();
  out["credentials"] = std::move(list);
  out["active_id"] = optional_text(store.active_id);
  return out;
}

json encode_session_tokens(const SessionTokens& tokens) {
  json out = json::object();
  // Both tokens are always written, null when absent, so a logged-out session still has both keys.
  out["access_token"] = optional_text(tokens.access_token);
  out["refresh_token"] = optional_text(tokens.refresh_token);
  return out;
}

// The same indentation for every store, so rewriting an unchanged store gives the same text.
std::string store_file_text(const json& value) { return value.dump(2); }

#undef ORVANE_DECODE_INTO

}  // namespace orvane::credentials
