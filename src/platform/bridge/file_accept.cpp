/*
 * Splits an `accept` text into lower-case extension and MIME-type lists without repeats, and
 * builds from an extension a file-name pattern that ignores letter case.
 */
#include "platform/bridge/file_accept.h"

#include <algorithm>

namespace orvane::platform::bridge {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void add_once(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

}  // namespace

FileAccept parse_file_accept(std::string_view accept) {
  FileAccept out;
  while (!accept.empty()) {
    const size_t comma = accept.find(',');
    std::string_view token = trimmed(accept.substr(0, comma));
    // With no comma left the whole rest was this token, so the loop ends; a trailing comma also
    // leaves an empty rest.
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    // A lone "." is dropped, and a MIME type needs text on both sides of its slash, so "/pdf" and
    // "image/" are ignored.
    if (token.size() > 1 && token.front() == '.') {
      add_once(out.extensions, ascii_lower(token));
    } else if (const size_t slash = token.find('/'); slash != std::string_view::npos && slash > 0 && slash + 1 < token.size()) {
      add_once(out.mime_types, ascii_lower(token));
    }
  }
  return out;
}

std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*";
  for (char c : extension) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) {
      // Setting bit 0x20 lowers an ASCII letter ('P' gives 'p'), and the upper case is derived
      // back, so both cases always appear.
      const char lower = static_cast<char>(c | 0x20);
      pattern += '[';
      pattern += static_cast<char>(lower - 'a' + 'A');
      pattern += lower;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace orvane::platform::bridge
