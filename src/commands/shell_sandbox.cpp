// The sandbox policy of one run: what the program may see, write and reach,
// built from the confined working directory and the consent given.
#include "commands/shell_sandbox.h"

#include <string>

#include "core/app_data.h"
#include "core/unicode.h"
#include "safety/path_rules.h"
#include "safety/private_folders.h"
#include "safety/safety_error.h"

namespace orvane::commands {
namespace fs = std::filesystem;

namespace {

Error no_workspace_folder(const safety::ConfinedLocation& place) {
  return safety::safety_error(safety::SafetyKind::OutsideArea,
                              "'" + place.shown + "' resolves outside the workspace via a link");
}

// The conversation folder (the first name below the root) opened and bound back
// at its real place; the program starts in its folder below it.
Status bind_conversation(platform::FileSystem& files, const safety::ConfinedLocation& place,
                         const platform::Handle& opened_dir, RunSandbox& run) {
  const fs::path conversation = *place.relative.begin();
  // Another conversation's folder does not exist for the program, also through a link.
  auto real_dir = files.real_location(opened_dir);
  if (!real_dir.ok() || !safety::lies_under(*real_dir, place.anchor_real / conversation)) {
    return no_workspace_folder(place);
  }
  auto opened = files.open_beneath(place.anchor, conversation);
  if (!opened.ok()) return no_workspace_folder(place);
  // Exactly that folder: a link to another conversation's folder is not followed into it.
  auto real = files.real_location(*opened);
  if (!real.ok() || *real != place.anchor_real / conversation) return no_workspace_folder(place);
  run.policy.bound.push_back({opened->native(), *real});
  run.kept.push_back(std::move(opened).value());
  run.policy.working_directory = place.anchor_real / place.relative;
  return ok_status();
}

}  // namespace

std::vector<fs::path> credential_places() {
  std::vector<fs::path> places;
  auto home = profile_dir();
  if (!home) return places;
  std::error_code ec;
  for (auto it = fs::directory_iterator(*home, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (safety::is_credential_name(to_lower_unicode(name))) places.push_back(it->path());
  }
  // The same folders the upload check refuses: browser profiles, keyrings, the password store.
  auto folders = safety::private_user_folders();
  places.insert(places.end(), folders.begin(), folders.end());
  return places;
}

Result<RunSandbox> run_sandbox(platform::FileSystem& files, const safety::ConfinedLocation& place,
                               const platform::Handle& opened, const fs::path& workspace_root, bool consented) {
  RunSandbox run;
  auto data = app_data_path();
  if (!data) return make_error(kNoLocalDataDir);
  run.policy.emptied.push_back(*data);
  // A root kept outside the data folder is emptied the same way.
  std::error_code ec;
  fs::path real_data = fs::weakly_canonical(*data, ec);
  if (ec || !safety::lies_under(fs::weakly_canonical(workspace_root, ec), real_data)) {
    run.policy.emptied.push_back(workspace_root);
  }
  if (!consented) {
    auto hidden = credential_places();
    run.policy.emptied.insert(run.policy.emptied.end(), hidden.begin(), hidden.end());
  }

  if (place.area != safety::ConfinedArea::Workspace) {
    run.policy.working_directory = place.full;
  } else if (place.relative.empty()) {
    // The root itself: an empty folder, since every conversation's folder is hidden.
    run.policy.made.push_back(place.anchor_real);
    run.policy.working_directory = place.anchor_real;
  } else {
    ORVANE_TRY(bind_conversation(files, place, opened, run));
  }
  return run;
}

}  // namespace orvane::commands
