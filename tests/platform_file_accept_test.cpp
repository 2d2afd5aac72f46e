/*
 * Checks how an accept attribute's text becomes lists of file extensions and MIME types, and how
 * one extension becomes an fnmatch pattern that matches it in any letter case. Tokens are trimmed,
 * lowercased, kept once in first-seen order, and dropped when malformed.
 */
#include "platform/bridge/file_accept.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

namespace orvane::platform::bridge {
namespace {

struct AcceptCase {
  const char* accept;
  std::vector<std::string> extensions;
  std::vector<std::string> mime_types;
};

TEST(FileAccept, ReadsExtensionsAndMimeTypesAsBrowsersDo) {
  // Blanks around tokens, upper case and repeats ("image/png" after "IMAGE/PNG") all collapse to
  // one lowercase entry.
  const AcceptCase cases[] = {
      {"image/*,.pdf,.docx,.doc,.xlsx,.xls,.csv,.pptx", {".pdf", ".docx", ".doc", ".xlsx", ".xls", ".csv", ".pptx"}, {"image/*"}},
      {" .PDF , Application/PDF ,\t.csv\n", {".pdf", ".csv"}, {"application/pdf"}},
      {".pdf,.PDF,.pdf,image/png,IMAGE/PNG", {".pdf"}, {"image/png"}},
      // Tokens that are neither are dropped: a bare word, a lone dot, a type without a subtype.
      {"pdf,.,image/,/png,,  ,audio/*", {}, {"audio/*"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    FileAccept got = parse_file_accept(c.accept);
    EXPECT_EQ(got.extensions, c.extensions) << c.accept;
    EXPECT_EQ(got.mime_types, c.mime_types) << c.accept;
    // empty() must hold exactly when both lists are empty.
    EXPECT_EQ(got.empty(), c.extensions.empty() && c.mime_types.empty()) << c.accept;
  }
}

TEST(FileAccept, PatternMatchesTheExtensionInAnyCaseAndNothingElse) {
  const std::string pdf = any_case_pattern(".pdf");
  EXPECT_EQ(pdf, "*.[Pp][Dd][Ff]");
  // ".pdf" alone matches because "*" also matches nothing.
  for (const char* name : {"report.pdf", "REPORT.PDF", "a.b.Pdf", ".pdf"}) {
    EXPECT_EQ(fnmatch(pdf.c_str(), name, 0), 0) << name;
  }
  for (const char* name : {"report.pdfx", "report_pdf", "report.pd", "pdf"}) {
    EXPECT_NE(fnmatch(pdf.c_str(), name, 0), 0) << name;
  }
  // Pattern syntax in an extension is taken literally.
  const std::string odd = any_case_pattern(".a*[1]");
  EXPECT_EQ(fnmatch(odd.c_str(), "x.A*[1]", 0), 0);
  EXPECT_NE(fnmatch(odd.c_str(), "x.Abc1", 0), 0);
}

}  // namespace
}  // namespace orvane::platform::bridge
