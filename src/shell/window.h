// The main window: built once by the setup step, with the navigation, new-window and
// download handlers wired to its web view.
#pragma once

#include <memory>

#include "base/result.h"
#include "downloads/download.h"
#include "handoff/handoff.h"
#include "shell/restart.h"
#include "url/url.h"

namespace zembu {

// Opens the main window on `web_origin_url`; the window keeps its share of `downloads` and
// of the page's hand-offs, and tells `restart` when downloads start and end.
Result<void> build_main_window(const url::Url& web_origin_url,
                               std::shared_ptr<download::Downloads> downloads, Handoffs handoffs,
                               std::shared_ptr<RestartGate> restart);

}  // namespace zembu
