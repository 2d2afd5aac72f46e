/// Command vision_read_text: the words of an image the page sends, at most
/// `kMaxOcrWords`, recognised on the blocking pool.
#pragma once

#include <string>

#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::vision {

inline constexpr size_t kMaxOcrWords = 2000;

/// The blocking work: image checks, recognition, the word cap. The reply is a
/// JSON array of words or the first failing step's sentence.
Reply read_screen_text(platform::OcrEngine& engine, const std::string& image_base64);

/// Command `vision_read_text`.
Reply vision_read_text(const platform::HostSeams& seams, std::string image_base64);

}  // namespace orvane::vision
