/*
 * Assembles complete HTML documents for an unreachable server, a rejected certificate and a
 * crashed page. Each public builder fills in its sentences as plain text and hands them to page(),
 * which escapes them and writes the shared frame around them. Text must therefore reach page()
 * unescaped, or its character references would show on screen. Paragraphs are passed as views, so
 * the strings behind them have to live until page() returns.
 */
#include "recovery/page.h"

#include <span>

#include "base/format.h"
#include "recovery/texts.h"
#include "url/url.h"

namespace zembu::recovery {
namespace {

// Nothing may load or run: the document's own style only.
constexpr std::string_view kHeadStart = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width">
<title>)html";
// After the title: the style and the start of the body.
constexpr std::string_view kHeadEnd = R"html(</title>
<style>
:root { color-scheme: light dark; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  font: 15px/1.5 system-ui, sans-serif; background: #f6f6f4; color: #222; }
main { max-width: 34em; padding: 2em; text-align: center; }
.app { font-size: 13px; letter-spacing: 0.08em; text-transform: uppercase; color: #666; }
h1 { font-size: 22px; font-weight: 600; margin: 0.4em 0; overflow-wrap: anywhere; }
.reason { color: #555; overflow-wrap: anywhere; }
a.retry { display: inline-block; margin-top: 1em; padding: 0.5em 1.6em; border-radius: 6px;
  background: #2b63d9; color: #fff; text-decoration: none; font-weight: 600; }
a.retry:focus, a.retry:hover { background: #1f4fb8; }
@media (prefers-color-scheme: dark) {
  body { background: #1e1e1e; color: #eee; }
  .app, .reason { color: #aaa; }
}
</style></head>
<body><main>
)html";
constexpr std::string_view kTail = "</main></body></html>\n";

constexpr std::string_view kHttp = "http";
constexpr std::string_view kHttps = "https";

// One page: the app's name over a heading, paragraphs of text and the Retry link.
std::string page(std::string_view app, std::string_view heading,
                 std::span<const std::string_view> paragraphs, std::string_view uri) {
  std::string html(kHeadStart);
  html += escape_html(app);
  html += kHeadEnd;
  html += "<p class=\"app\">" + escape_html(app) + "</p>\n";
  html += "<h1>" + escape_html(heading) + "</h1>\n";
  for (std::string_view text : paragraphs) {
    // An empty reason leaves no blank paragraph behind.
    if (!text.empty()) html += "<p class=\"reason\">" + escape_html(text) + "</p>\n";
  }
  // Without an http or https address the page has no Retry link. The address is escaped as well,
  // since its query may hold ampersands.
  if (std::optional<std::string> retry = retry_address(uri)) {
    html += "<a class=\"retry\" href=\"" + escape_html(*retry) + "\">" +
            escape_html(texts::kRetry) + "</a>\n";
  }
  html += kTail;
  return html;
}

std::string seconds(std::chrono::milliseconds wait) {
  // Rounds up, so the wait is not shown shorter than it is: 1500 ms reads as 2 seconds, and 1 ms
  // as 1 second.
  const auto count = std::chrono::ceil<std::chrono::seconds>(wait).count();
  if (count == 1) return std::string(texts::kOneSecond);
  return fill(texts::kSeconds, {std::to_string(count)});
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  // A lower bound: each replaced character takes more room, and the string grows as needed.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Bytes of multibyte UTF-8 characters pass through here unchanged, which fits the charset
      // the page declares.
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> retry_address(std::string_view uri) {
  Result<url::Url> parsed = url::parse(uri);
  // Other schemes, such as file or javascript, must not end up in a link the user is invited to
  // click.
  if (!parsed || (parsed->scheme != kHttp && parsed->scheme != kHttps)) return std::nullopt;
  parsed->fragment.reset();
  return parsed->href();
}

std::string offline_page(std::string_view app, std::string_view host, std::string_view reason,
                         std::string_view uri) {
  // Kept in a named string because the array below only views it.
  const std::string retrying = fill(texts::kOfflineRetrying, {app});
  const std::string_view paragraphs[] = {reason, retrying};
  return page(app, fill(texts::kOfflineHeading, {app, host}), paragraphs, uri);
}

std::vector<std::string> certificate_problems(const Certificate& certificate) {
  // Chooses the wording without a date when the date is unknown, so that no sentence is left with
  // a gap.
  const auto dated = [](std::string_view text, std::string_view undated, const std::string& date) {
    return date.empty() ? std::string(undated) : fill(text, {date});
  };
  std::vector<std::string> problems;
  const unsigned flags = certificate.flags;
  // The tests are independent, so several sentences can apply: flags of 9 (1 for the authority, 8
  // for expired) give two, the authority first.
  if (flags & kUnknownAuthority) problems.emplace_back(texts::kUnknownAuthority);
  if (flags & kOtherName) problems.emplace_back(texts::kOtherName);
  if (flags & kNotYetValid) {
    problems.push_back(
        dated(texts::kNotYetValid, texts::kNotYetValidUndated, certificate.valid_from));
  }
  if (flags & kExpired) {
    problems.push_back(dated(texts::kExpired, texts::kExpiredUndated, certificate.valid_until));
  }
  if (flags & kRevoked) problems.emplace_back(texts::kRevoked);
  if (flags & kInsecure) problems.emplace_back(texts::kInsecure);
  // kGenericError has no test above, so on its own it ends here, as do flags of zero. The list is
  // therefore not empty when it is returned.
  if (problems.empty()) problems.emplace_back(texts::kNotValid);
  return problems;
}

std::string certificate_page(std::string_view app, std::string_view host,
                             const Certificate& certificate, std::string_view uri) {
  const std::vector<std::string> problems = certificate_problems(certificate);
  const std::string retrying = fill(texts::kCertificateRetrying, {app});
  // These view the strings in `problems`, which must not change from here on.
  std::vector<std::string_view> paragraphs(problems.begin(), problems.end());
  // Either date flag may come from a wrong clock on this computer, so one is enough to choose that
  // advice, even beside other problems.
  paragraphs.push_back((certificate.flags & (kExpired | kNotYetValid))
                           ? texts::kCheckTheClock
                           : texts::kTellTheAdministrator);
  paragraphs.push_back(retrying);
  return page(app, fill(texts::kCertificateHeading, {app, host}), paragraphs, uri);
}

std::string crashed_page(std::string_view app, std::chrono::milliseconds wait,
                         std::string_view uri) {
  // The order of the values matters: the name comes first, then the wait, so 4000 ms ends the
  // sentence with "in 4 seconds."
  const std::string reloading = fill(texts::kCrashedReloading, {app, seconds(wait)});
  const std::string_view paragraphs[] = {reloading};
  return page(app, texts::kCrashedHeading, paragraphs, uri);
}

}  // namespace zembu::recovery
