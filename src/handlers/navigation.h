// The navigation and new-window handlers of the main window: each asks the policy and
// carries out its decision. The window glue turns WebKit's events into calls.
#pragma once

#include "downloads/download.h"
#include "handoff/handoff.h"
#include "url/origin.h"
#include "url/url.h"

namespace zembu {

// A navigation of the window that keeps to `web_origin`: true allows it; reveal URLs (of
// the downloads in `downloads`) and other origins are cancelled.
bool navigation_handler(const url::Origin& web_origin, const download::Downloads& downloads,
                        const Handoffs& handoffs, const url::Url& url);
// Hands the address to the system; the request is always refused.
void new_window_handler(const Handoffs& handoffs, const url::Url& url);
// An address refused before it was parsed (too long: `why`).
void address_refused(const Handoffs& handoffs, std::string_view address, std::string_view why);
// A document the window does not show (a data: document, dropped at its response).
void document_refused(const Handoffs& handoffs, std::string_view address);

}  // namespace zembu
