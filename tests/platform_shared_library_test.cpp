// The libraries opened on first use: the system's own load, and what a missing
// library or function becomes, a sentence naming the library it was for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/curl/curl_api.h"
#include "platform/tesseract/tesseract_api.h"

namespace orvane::platform {
namespace {

// Turns any loader returning Result<Api> into one Status-returning callable, so libcurl and
// Tesseract cases can share one table.
template <class Api>
std::function<Status(const char*)> loader(Result<Api> (*load)(const char*)) {
  return [load](const char* soname) -> Status {
    auto api = load(soname);
    if (!api.ok()) return api.error();
    return ok_status();
  };
}

TEST(SharedLibraryLoaders, TheSystemLibrariesLoad) {
  EXPECT_TRUE(system_curl_api().ok()) << system_curl_api().error().message;
  EXPECT_TRUE(tesseract::system_tesseract_api().ok()) << tesseract::system_tesseract_api().error().message;
}

TEST(SharedLibraryLoaders, AMissingLibraryOrFunctionIsASentence) {
  const auto curl = loader(&load_curl_api);
  const auto ocr = loader(&tesseract::load_tesseract_api);
  struct Case {
    // A reference to curl or ocr, both of which outlive the case vector.
    const std::function<Status(const char*)>& load;
    const char* soname;
    std::string begins, names;
  };
  const std::vector<Case> cases = {
      {curl, "libcurl-absent.so.4", "cannot load libcurl: libcurl-absent.so.4: ", "cannot open shared object file"},
      {curl, "libz.so.1", "cannot load libcurl: ", "undefined symbol: curl_global_init"},
      {ocr, "libtesseract-absent.so.5", "cannot load Tesseract: libtesseract-absent.so.5: ",
       "cannot open shared object file"},
      {ocr, "libz.so.1", "cannot load Tesseract: ", "undefined symbol: TessBaseAPICreate"},
  };
  for (const auto& c : cases) {
    auto loaded = c.load(c.soname);
    ASSERT_FALSE(loaded.ok()) << c.soname;
    // The message starts with the library it was for and, when the file is missing, its soname;
    // the loader's own text follows.
    EXPECT_TRUE(loaded.error().message.starts_with(c.begins)) << loaded.error().message;
    EXPECT_NE(loaded.error().message.find(c.names), std::string::npos) << loaded.error().message;
  }
}

}  // namespace
}  // namespace orvane::platform
