/// `open_url`: hands an http or https link to the user's default browser.
/// Only those two schemes, written in lower case, pass; the opener is the
/// platform's (`platform/url_opener.h`).
#pragma once

#include <string>
#include <string_view>

#include "platform/host_seams.h"
#include "router/router.h"

namespace orvane::research {

/// The command: opens the trimmed link with the system's default handler; answers null.
Reply open_url(const platform::HostSeams& seams, const std::string& url);

}  // namespace orvane::research
