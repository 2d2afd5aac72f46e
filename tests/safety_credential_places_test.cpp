// The one list of credential places, read by both sides: every place on it is
// graded critical by name when a command names it, and every place below the
// home or the system root is among the places the sandbox hides and uploads
// refuse.
#include "safety/credential_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "safety/command_risk.h"
#include "safety/path_rules.h"
#include "safety/private_folders.h"
#include "support/test_env.h"

namespace orvane::safety {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

// How a command writes the place, and the place its approval should name: a
// name that counts anywhere wins when the place's path holds one (".cargo/credentials").
struct Written {
  std::string text;
  std::string named;
};

Written written(const CredentialPlace& place) {
  const std::string path(place.path);
  std::string named = shown_place(place);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, end - start);
    if (is_credential_name(to_lower_unicode(name))) {
      named = name;
      break;
    }
    start = end + 1;
  }
  switch (place.base) {
    case PlaceBase::Anywhere:
    case PlaceBase::FileName: return {"some/folder/" + path, named};
    case PlaceBase::Profile: return {"~/" + path + "/x", named};
    case PlaceBase::ConfigHome: return {"/home/u/.config/" + path + "/x", named};
    case PlaceBase::DataHome: return {"$HOME/.local/share/" + path, named};
    case PlaceBase::System: return {"/" + path, named};
  }
  return {path, named};
}

TEST(CredentialPlaces, EveryPlaceOnTheListIsGradedCriticalByName) {
  ASSERT_GT(credential_place_list().size(), 90u);
  for (const auto& place : credential_place_list()) {
    const Written w = written(place);
    SCOPED_TRACE(w.text);
    auto graded = assess_shell_command("cat " + w.text);
    ASSERT_TRUE(graded.ok()) << graded.error().message;
    EXPECT_EQ(graded->risk, RiskTier::Critical);
    EXPECT_TRUE(graded->requires_consent);
    EXPECT_EQ(graded->reason, "It touches a credential location ('" + w.named + "'), so it needs your approval.");
  }
}

TEST(CredentialPlaces, EveryPlaceBelowTheHomeOrTheRootIsHiddenAndRefusedForUpload) {
  TempHome home;
  const fs::path profile = home.home();
  const auto hidden = private_user_folders();
  for (const auto& place : credential_place_list()) {
    fs::path expected;
    switch (place.base) {
      case PlaceBase::Anywhere:
      case PlaceBase::FileName: continue;  // matched by name (the sandbox hides those directly in the home)
      case PlaceBase::Profile: expected = profile / std::string(place.path); break;
      case PlaceBase::ConfigHome: expected = profile / ".config" / std::string(place.path); break;
      case PlaceBase::DataHome: expected = home.data_home() / std::string(place.path); break;
      case PlaceBase::System: expected = fs::path("/") / std::string(place.path); break;
    }
    SCOPED_TRACE(expected.string());
    EXPECT_NE(std::find(hidden.begin(), hidden.end(), expected), hidden.end());
    const auto found = find_private_user_folder(expected / "inner");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, place.base == PlaceBase::System ? expected.string() : shown_place(place));
  }
}

}  // namespace
}  // namespace orvane::safety
