// The pages the window shows in place of the web application, as HTML documents of their
// own: they load nothing (inline style, no script, a policy that forbids both) and every
// text in them is escaped. Their Retry button is a plain link to the address to load again.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zembu::recovery {

// `text` with the characters that HTML gives a meaning (& < > " ') as character references,
// safe in element content and in quoted attribute values.
std::string escape_html(std::string_view text);

// The address a Retry link leads to: `uri` without its fragment, so that following it
// loads the document again instead of scrolling the page shown; none for an address that
// is not http or https.
std::optional<std::string> retry_address(std::string_view uri);

// The web origin cannot be reached: the app's name, the host it tried, the reason in
// words, and a Retry link to `uri` (the failed address).
std::string offline_page(std::string_view app, std::string_view host, std::string_view reason,
                         std::string_view uri);

// The page's web process ended again soon after it was loaded: it is loaded again after
// `wait`, or by the Retry link to `uri`.
std::string crashed_page(std::string_view app, std::chrono::milliseconds wait,
                         std::string_view uri);

}  // namespace zembu::recovery
