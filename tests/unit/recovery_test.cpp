// The window's recovery: which failed loads show the offline page, the waits before trying
// again, and the pages shown meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/backoff.h"
#include "recovery/load_failure.h"
#include "recovery/page.h"

namespace zembu::recovery {
namespace {

using namespace std::chrono_literals;

// Checks the decisions and the HTML behind recovery, with no window, network or real waiting. A
// failed load is judged by its error domain, its code and whether its address belongs to kOrigin.
// Two separate schedules give the waits: retry_delay is computed from a failure count alone, while
// CrashBackoff remembers earlier crashes, so its calls must come in time order. The page builders
// take plain texts and an address and return a whole HTML string, which is searched for what must
// and must not appear in it.
constexpr std::string_view kOrigin = "https://app.zembu.example";
constexpr std::string_view kHome = "https://app.zembu.example/";

// One failed load and whether it should bring up the offline page. The name is only printed when
// the row fails.
struct FailureCase {
  const char* name;
  LoadError error;
  std::string_view uri;
  bool offline_page;
};

// WebKit's domains and codes as its headers and GLib's define them.
const FailureCase kFailures[] = {
    {"connection refused", {"g-io-error-quark", 39}, kHome, true},
    {"network unreachable", {"g-io-error-quark", 27}, kHome, true},
    {"timed out", {"g-io-error-quark", 24}, "https://app.zembu.example/deep/page?q=1", true},
    {"a name that does not resolve", {"g-resolver-error-quark", 0}, kHome, true},
    {"a failed TLS handshake", {"g-tls-error-quark", 1}, kHome, true},
    {"libsoup's session error", {"soup-session-error-quark", 1}, kHome, true},
    {"WebKit's network failure", {"WebKitNetworkError", 399}, kHome, true},
    {"WebKit's transport failure", {"WebKitNetworkError", 300}, kHome, true},
    {"a load cancelled by a newer one (GIO)", {"g-io-error-quark", 19}, kHome, false},
    {"a load cancelled by a newer one (WebKit)", {"WebKitNetworkError", 302}, kHome, false},
    {"a scheme nothing handles", {"WebKitNetworkError", 301}, kHome, false},
    {"a missing local file", {"WebKitNetworkError", 303}, kHome, false},
    {"a navigation the policy refused or handed off", {"WebKitPolicyError", 102}, kHome, false},
    {"a response that became a download", {"WebKitPolicyError", 102}, kHome, false},
    {"a type the view cannot show", {"WebKitPolicyError", 100}, kHome, false},
    {"an address the view cannot show", {"WebKitPolicyError", 101}, kHome, false},
    {"a port the engine refuses", {"WebKitPolicyError", 103}, kHome, false},
    {"a download's own failure", {"WebKitDownloadError", 499}, kHome, false},
    {"a plug-in that takes the load over", {"WebKitMediaError", 204}, kHome, false},
    {"an unknown domain", {"some-other-quark", 1}, kHome, false},
    {"another origin", {"g-io-error-quark", 39}, "https://other.example/", false},
    {"the origin on another port",
     {"g-io-error-quark", 39},
     "https://app.zembu.example:8443/",
     false},
    {"the origin over http", {"g-io-error-quark", 39}, "http://app.zembu.example/", false},
    {"an address that does not parse", {"g-io-error-quark", 39}, "not a url", false},
    {"a data address", {"g-io-error-quark", 39}, "data:text/html,x", false},
};

// Both the error and the address have to qualify. The domain alone does not decide:
// WebKitNetworkError 399 shows the page, while 302, a cancelled load, does not. The last five rows
// reuse code 39, which qualifies for kHome, so only their address can turn them down.
TEST(LoadFailure, OnlyUnreachableLoadsOfTheOriginShowTheOfflinePage) {
  for (const FailureCase& c : kFailures) {
    EXPECT_EQ(shows_offline_page(c.error, c.uri, kOrigin), c.offline_page) << c.name;
  }
}

// The wait doubles from the second failure on: 2 failures give 4 s and 5 give 32 s, and 6 would
// give 64 s, so the cap of 60 s applies. A count of 0 is treated like 1. The largest unsigned
// count must still give 60 s, so the doubling must not overflow or wrap round.
TEST(RetryDelay, StartsAtTwoSecondsAndDoublesUpToAMinute) {
  const std::vector<std::pair<unsigned, std::chrono::milliseconds>> cases = {
      {0, 2s},  {1, 2s},  {2, 4s},  {3, 8s},     {4, 16s},
      {5, 32s}, {6, 60s}, {7, 60s}, {1000, 60s}, {~0u, 60s}};
  for (const auto& [failures, wait] : cases) {
    EXPECT_EQ(retry_delay(failures), wait) << failures << " failures";
  }
}

struct Crash {
  std::chrono::milliseconds at;  // since the first crash
  // Counted from this crash; zero means reload at once.
  std::chrono::milliseconds wait;
};

// A run of crashes of one page, in time order, since each wait depends on the crashes before it.
struct CrashCase {
  const char* name;
  std::vector<Crash> crashes;
};

// A page's time up runs from when its reload was due, which is the crash time plus the wait. In
// the doubling row the crash at 100 ms waits 1 s, so the reload is due at 1100 ms; the crash at
// 1200 ms comes only 100 ms later and the wait grows to 2 s. In the row that starts over, the
// reload is due at 5 s and the crash at 65 s comes exactly 60 s later, which already counts as a
// full minute and resets the wait to zero.
const CrashCase kCrashes[] = {
    {"the first reload is at once", {{0ms, 0ms}}},
    {"then 1 s, doubling",
     {{0ms, 0ms}, {100ms, 1s}, {1200ms, 2s}, {3300ms, 4s}, {7400ms, 8s}, {15500ms, 16s}}},
    {"at most a minute",
     {{0s, 0ms},
      {1s, 1s},
      {3s, 2s},
      {6s, 4s},
      {11s, 8s},
      {20s, 16s},
      {37s, 32s},
      {70s, 60s},
      {131s, 60s},
      {192s, 60s}}},
    {"a page that stayed up a minute after its reload starts over",
     {{0s, 0ms}, {1s, 1s}, {3s, 2s}, {5s + 60s, 0ms}, {66s, 1s}}},
    // The second reload was due at 1 s: up until 61 s is less than a minute.
    {"a minute is counted from the reload, not from the crash",
     {{0s, 0ms}, {0s, 1s}, {60s, 2s}, {61s + 2s + 60s, 0ms}}},
};

TEST(CrashBackoff, ReloadsAtOnceThenWaitsLongerWhileThePageKeepsCrashing) {
  for (const CrashCase& c : kCrashes) {
    // The backoff keeps state between crashes, so each case needs a new one.
    CrashBackoff backoff;
    // The time is passed in, so an arbitrary starting point will do and minutes of crashes run
    // without sleeping.
    const Clock::time_point start{};
    for (std::size_t i = 0; i < c.crashes.size(); ++i) {
      EXPECT_EQ(backoff.crashed(start + c.crashes[i].at), c.crashes[i].wait)
          << c.name << ", crash " << i + 1;
    }
  }
}

// Quotes are escaped as well as angle brackets and ampersands, because the texts also end up
// inside attribute values. Bytes outside ASCII pass through unchanged.
TEST(Page, EscapesEveryText) {
  EXPECT_EQ(escape_html(R"(<a href="x">'&'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(escape_html("plain text, déjà vu"), "plain text, déjà vu");

  // Each of the four arguments carries markup, so an argument inserted without escaping shows up
  // in one of the searches below. The address tries to close the link's href with a quote.
  const std::string html =
      offline_page("Z<b>", "host\"<script>", "<img src=x onerror=alert(1)>",
                   "https://app.zembu.example/?q=\"><script>alert(1)</script>");
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  // The message must still be readable on the page: escaped, not removed.
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << html;
}

TEST(Page, OfflinePageSaysWhatHappenedAndLinksToTheFailedAddress) {
  const std::string html =
      offline_page("Zembu", "app.zembu.example", "Could not connect: Connection refused",
                   "https://app.zembu.example/inbox?id=1&x=2#message");
  EXPECT_NE(html.find("<title>Zembu</title>"), std::string::npos);
  // The apostrophe of the page's own sentence is escaped too, so searches for page text have to
  // use the escaped form.
  EXPECT_NE(html.find("Zembu can&#39;t reach app.zembu.example"), std::string::npos);
  EXPECT_NE(html.find("Could not connect: Connection refused"), std::string::npos);
  // The fragment goes: following the link must load the document, not scroll this page.
  EXPECT_NE(html.find(R"(<a class="retry" href="https://app.zembu.example/inbox?id=1&amp;x=2">)"
                      "Retry</a>"),
            std::string::npos)
      << html;
  // Nothing loads and nothing runs.
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("src="), std::string::npos);
}

// Each flag that is set adds one sentence, in a fixed order. An expired certificate uses the
// second date and one not yet valid the first; without a date, the expiry sentence falls back to a
// wording that names none. Flags of 0 still give the general sentence, so the page does not go
// without a reason.
TEST(Page, CertificatePageNamesEachProblem) {
  struct Case {
    Certificate certificate;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {{kUnknownAuthority, "", ""},
       {"Its certificate is issued by an authority this computer does not trust."}},
      {{kExpired, "1 May 2025", "2 June 2026"}, {"Its certificate expired on 2 June 2026."}},
      {{kExpired, "", ""}, {"Its certificate has expired."}},
      {{kNotYetValid, "1 May 2030", ""}, {"Its certificate is valid only from 1 May 2030."}},
      {{kUnknownAuthority | kOtherName | kRevoked | kInsecure, "", ""},
       {"Its certificate is issued by an authority this computer does not trust.",
        "Its certificate is issued for another name.", "Its certificate has been revoked.",
        "Its certificate uses an insecure algorithm."}},
      {{kGenericError, "", ""}, {"Its certificate is not valid."}},
      {{0, "", ""}, {"Its certificate is not valid."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(certificate_problems(c.certificate), c.problems) << c.certificate.flags;
  }
}

TEST(Page, CertificatePageSaysWhatToDoAndOffersNoWayPast) {
  const std::string html = certificate_page(
      "Zembu", "app.zembu.example", {kExpired, "", "2 June 2026"}, "https://app.zembu.example/#x");
  EXPECT_NE(html.find("Zembu can&#39;t connect to app.zembu.example safely"), std::string::npos);
  EXPECT_NE(html.find("Its certificate expired on 2 June 2026."), std::string::npos);
  EXPECT_NE(html.find("Check that this computer&#39;s date and time are right."),
            std::string::npos);
  EXPECT_NE(html.find("Zembu tries again when you choose Retry or Reload, and when the network "
                      "changes."),
            std::string::npos);
  // One link, Retry, to the same address: nothing leads past the certificate.
  EXPECT_NE(html.find(R"(<a class="retry" href="https://app.zembu.example/">Retry</a>)"),
            std::string::npos)
      << html;
  // The first and last link are at the same position, so there is only one. The search for Retry
  // above rules out that both are simply missing.
  EXPECT_EQ(html.find("<a "), html.rfind("<a "));
  EXPECT_EQ(html.find("<script"), std::string::npos);

  // The advice follows the problem: an unknown authority sends the user to the administrator, and
  // the hint about the clock, which fits an expired certificate, must not appear.
  const std::string untrusted = certificate_page("Zembu", "app.zembu.example",
                                                 {kUnknownAuthority, "", ""}, "https://x.example/");
  EXPECT_NE(untrusted.find("Tell your administrator"), std::string::npos);
  EXPECT_EQ(untrusted.find("date and time"), std::string::npos);
}

// One second is singular, and a part of a second is rounded up: 1500 ms reads as 2 seconds, so the
// page does not promise a reload earlier than it comes.
TEST(Page, CrashedPageSaysWhenItReloads) {
  EXPECT_NE(crashed_page("Zembu", 1s, std::string(kHome)).find("Zembu loads it again in 1 second."),
            std::string::npos);
  EXPECT_NE(crashed_page("Zembu", 16s, std::string(kHome)).find("in 16 seconds."),
            std::string::npos);
  EXPECT_NE(crashed_page("Zembu", 1500ms, std::string(kHome)).find("in 2 seconds."),
            std::string::npos);
}

// Only http and https addresses give a link, and they lose their fragment. Other schemes and an
// empty address give no value, which keeps a javascript address out of an href.
TEST(Page, RetryLinksOnlyToWebAddresses) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"https://app.zembu.example/", "https://app.zembu.example/"},
      {"http://127.0.0.1:47311/app/start?from=build#top",
       "http://127.0.0.1:47311/app/start?from=build"},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [uri, retry] : cases) EXPECT_EQ(retry_address(uri), retry) << uri;
  // With no address to retry, the page is still built, just without the link.
  EXPECT_EQ(crashed_page("Zembu", 1s, "about:blank").find("class=\"retry\""), std::string::npos);
}

}  // namespace
}  // namespace zembu::recovery
