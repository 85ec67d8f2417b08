// What the main window's handlers share, fixed when the window is built: the web origin,
// the download registry and the page's hand-off limit.
#pragma once

#include <memory>

#include "downloads/download.h"
#include "navigation/handoff.h"
#include "url/origin.h"

namespace zembu {

struct HandlerContext {
  url::Origin web_origin;
  // Shared by the navigation handler (reveal URLs) and the download handler.
  std::shared_ptr<download::Downloads> downloads;
  // The hand-offs the page asks for (navigations, new windows, reveal URLs).
  Handoffs handoffs;
};

}  // namespace zembu
