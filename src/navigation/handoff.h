// Hands an address or a file to the desktop, through the opener, within a hand-off limit.
#pragma once

#include <filesystem>

#include "navigation/handoff_limit.h"
#include "url/url.h"

namespace zembu {

// Opens the URL with the system's handler for its scheme, without blocking the main loop;
// a failure, or a refusal of the hand-off limit, is one line on standard error.
void browse(HandoffLimit& handoffs, const url::Url& url);
// Shows the file selected in its folder; a failure, or a refusal of the limit, is one line
// on standard error.
void reveal(HandoffLimit& handoffs, const std::filesystem::path& path);

}  // namespace zembu
