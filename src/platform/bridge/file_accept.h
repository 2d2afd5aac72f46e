/// What a page's file input accepts (its `accept` attribute), as the file
/// dialog's filters need it. WebKit hands the host only the MIME types of an
/// `accept` and drops its file-name extensions, so the page script reports the
/// whole text and the shell builds the filters from this.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::bridge {

struct FileAccept {
  std::vector<std::string> extensions;  // ".pdf", lower-case, without repeats, in the order given
  std::vector<std::string> mime_types;  // "image/*", "application/pdf", lower-case, without repeats
  bool empty() const { return extensions.empty() && mime_types.empty(); }
};

/// Reads an `accept` text: comma-separated tokens, blanks around them ignored;
/// a token starting with "." is an extension, one with a "/" a MIME type, any
/// other is ignored (as browsers do).
FileAccept parse_file_accept(std::string_view accept);

/// A file-name pattern matching `extension` (".pdf") in any letter case:
/// "*.[Pp][Dd][Ff]". Characters a pattern would read as syntax are bracketed.
std::string any_case_pattern(std::string_view extension);

}  // namespace orvane::platform::bridge
