// Hands an address or a file to the desktop, through the opener, within a hand-off limit.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "handoff/handoff_limit.h"
#include "handoff/lines.h"
#include "url/url.h"

namespace zembu {

// What a hand-off draws on: the program that opens an address with the system's handler
// (the build's open command), a limit of its own kind (the page's, or the notification
// clicks'), and the refusal lines, which every kind shares.
struct Handoffs {
  std::string open_command;
  std::shared_ptr<HandoffLimit> limit;
  std::shared_ptr<Lines> lines;
};

// Opens the URL with the system's handler for its scheme, without blocking the main loop;
// a failure, or a refusal of the hand-off limit, is one line on standard error.
void browse(const Handoffs& handoffs, const url::Url& url);
// Shows the file selected in its folder; a failure, or a refusal of the limit, is one line
// on standard error.
void reveal(const Handoffs& handoffs, const std::filesystem::path& path);

}  // namespace zembu
