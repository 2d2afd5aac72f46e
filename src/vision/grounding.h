/// Command ground_target: a described target on screen becomes a verified
/// click point. Tiers in order, the first that decides wins: the accessibility
/// tree (exactly one on-screen element whose name contains the text), text
/// recognition of one display (exactly one word equal to the text), then the
/// retired local-model tier, whose sentence sends the page to its cloud
/// fallback; it follows a sentence that says what the screen showed (several
/// matches, only a word inside longer text, nothing). This program's window
/// and WebKit's processes that show its page are left out, so text the chat
/// shows is never taken for the target; the programs it starts for the user
/// (its browser, an editor a run opened) are read like any other.
///
/// Threading: the whole pipeline runs as one task on the blocking pool; only
/// the element search takes the vision lock.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_seams.h"
#include "router/router.h"
#include "vision/element_search.h"
#include "vision/fusion.h"

namespace orvane::vision {

/// The sentence of every road to the retired on-device model.
inline constexpr std::string_view kRetiredModelSentence =
    "Local VLM retired — set a cloud vision provider in Settings → Vision";

/// The local model server's address: always the retired-model sentence.
Error local_model_endpoint();

/// The longest side of an image handed to a vision model.
inline constexpr uint32_t kModelImageSide = 1152;

/// RGBA pixels as the PNG a vision model would be given, the longer side cut to
/// `kModelImageSide`.
Result<std::string> prepare_model_image(std::string_view rgba, uint32_t width, uint32_t height);

/// The blocking pipeline over the seams' display, recognition engine and
/// accessibility tree, leaving out the seams' own processes: a result (a
/// success, or the degenerate-box failure) or a rejection sentence.
Result<GroundingResult> run_grounding(const platform::HostSeams& seams, const SearchSettings& settings,
                                      const SemanticTarget& target, std::optional<uint32_t> display_id);

/// The pipeline replied as JSON; a run that throws answers "Grounding task failed: ...".
Reply ground_guarded(const platform::HostSeams& seams, const SearchSettings& settings, const SemanticTarget& target,
                     std::optional<uint32_t> display_id);

/// Command `ground_target`: `ground_guarded` with the usual search timing.
Reply ground_target(const platform::HostSeams& seams, SemanticTarget target, std::optional<uint32_t> display_id);

}  // namespace orvane::vision
