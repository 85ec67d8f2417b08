// The navigation policy, and the handlers that carry out its decisions. The handlers are
// linked here against recording `browse` and `reveal`, so no command runs.
#include "navigation/policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handlers/navigation.h"
#include "handoff/handoff.h"

namespace zembu {

// What the handlers handed on, in order.
std::vector<std::string> handed;

void browse(const Handoffs&, const url::Url& url) {
  handed.push_back("browse " + url.href());
}
void reveal(const Handoffs&, const std::filesystem::path& path) {
  handed.push_back("reveal " + path.string());
}

namespace {

// The page's hand-offs, with lines that are never held back (no window ever runs).
Handoffs page_handoffs() {
  return Handoffs{"", std::make_shared<HandoffLimit>(),
                  std::make_shared<Lines>([](auto, const std::function<void()>& job) { job(); })};
}

using policy::Decision;
using policy::Verdict;

constexpr download::Id kMax = UINT64_MAX;

url::Url parsed(std::string_view text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.ok()) << text << ": " << (url.ok() ? "" : url.error().message);
  return url.ok() ? url.value() : url::Url{};
}

url::Origin origin_of(std::string_view text) {
  return url::origin(parsed(text));
}

struct Case {
  std::string_view url;
  Decision decision;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.url;
}

const Decision kAllow{Verdict::Allow};
const Decision kCancel{Verdict::Cancel};
const Decision kBrowse{Verdict::Browse};
const Decision kRefuse{Verdict::Refuse};
Decision revealing(download::Id id) {
  return {Verdict::Reveal, id};
}

// A window on https://app.zembu.example (port 443).
const Case kDomainOrigin[] = {
    {"https://app.zembu.example/inbox", kAllow},
    {"https://app.zembu.example:443/x", kAllow},
    {"HTTPS://APP.ZEMBU.EXAMPLE/Inbox?q=1#top", kAllow},
    {"https://user:pw@app.zembu.example/", kAllow},
    {"blob:https://app.zembu.example/0b1c", kAllow},
    // Other origins go to the system...
    {"http://app.zembu.example/", kBrowse},
    {"https://app.zembu.example:8443/", kBrowse},
    {"https://sub.app.zembu.example/", kBrowse},
    {"https://zembu.example/", kBrowse},
    {"https://app.zembu.example./", kBrowse},
    {"https://[::1]/", kBrowse},
    {"mailto:someone@zembu.example", kBrowse},
    {"tel:+15551234", kBrowse},
    {"about:blank", kBrowse},
    // A data: document is never shown (the window refuses its response); a link with a
    // download attribute saves it.
    {"data:text/plain,hi", kAllow},
    {"DATA:text/html,<p>x", kAllow},
    // ...when their scheme may go there; everything else stays here and is reported.
    {"blob:https://other.example/0b1c", kRefuse},
    {"blob:null/0b1c", kRefuse},
    {"about:blank#x", kRefuse},
    {"about:srcdoc", kRefuse},
    {"file:///tmp/x", kRefuse},
    {"file:///usr/bin/xterm", kRefuse},
    {"javascript:alert(1)", kRefuse},
    {"ftp://app.zembu.example/", kRefuse},
    {"wss://app.zembu.example/", kRefuse},
    {"ms-settings:privacy", kRefuse},
    {"custom-app://run?cmd=calc", kRefuse},
    // Reveal URLs: a decimal id, an optional "+", leading zeros, at most 2^64 - 1.
    {"zembu-reveal:42", revealing(42)},
    {"zembu-reveal:+42", revealing(42)},
    {"zembu-reveal:0042", revealing(42)},
    {"zembu-reveal:42#x", revealing(42)},
    {"zembu-reveal:42?x", revealing(42)},
    {"ZEMBU-Reveal:42", revealing(42)},
    {"zembu-reveal:0", revealing(0)},
    {"zembu-reveal:18446744073709551615", revealing(kMax)},
    // Anything else is not a number: cancelled, never handed on.
    {"zembu-reveal:", kCancel},
    {"zembu-reveal:+", kCancel},
    {"zembu-reveal:-", kCancel},
    {"zembu-reveal:-42", kCancel},
    {"zembu-reveal:+-42", kCancel},
    {"zembu-reveal:++42", kCancel},
    {"zembu-reveal:/42", kCancel},
    {"zembu-reveal://42", kCancel},
    {"zembu-reveal:4 2", kCancel},
    {"zembu-reveal:0x2a", kCancel},
    {"zembu-reveal:%34%32", kCancel},
    {"zembu-reveal:18446744073709551616", kCancel},
    {"zembu-reveal:99999999999999999999", kCancel},
    {"zembu-reveal:https://app.zembu.example/", kCancel},
    {"zembu-revealx:42", kRefuse},
};

// A window on an IP address with a port, as in the end-to-end tests.
const Case kAddressOrigin[] = {
    {"http://127.0.0.1:8080/page", kAllow},
    {"http://2130706433:8080/", kAllow},  // the same address, written as one number
    {"http://127.0.0.1:8081/", kBrowse},
    {"http://localhost:8080/", kBrowse},
    {"https://127.0.0.1:8080/", kBrowse},
    {"http://[::ffff:127.0.0.1]:8080/", kBrowse},
};

class DomainOrigin : public testing::TestWithParam<Case> {};
class AddressOrigin : public testing::TestWithParam<Case> {};

TEST_P(DomainOrigin, Decides) {
  const url::Origin web = origin_of("https://app.zembu.example/");
  EXPECT_EQ(policy::navigation(web, parsed(GetParam().url)), GetParam().decision);
}

TEST_P(AddressOrigin, Decides) {
  const url::Origin web = origin_of("http://127.0.0.1:8080/");
  EXPECT_EQ(policy::navigation(web, parsed(GetParam().url)), GetParam().decision);
}

INSTANTIATE_TEST_SUITE_P(Policy, DomainOrigin, testing::ValuesIn(kDomainOrigin));
INSTANTIATE_TEST_SUITE_P(Policy, AddressOrigin, testing::ValuesIn(kAddressOrigin));

// New windows are never granted, whatever the origin; the scheme rule still holds.
TEST(Policy, NewWindowsGoToTheSystemOrNowhere) {
  const Case cases[] = {
      {"https://app.zembu.example/print", kBrowse},
      {"https://elsewhere.example/", kBrowse},
      {"about:blank", kBrowse},
      {"data:text/plain,hi", kRefuse},
      {"mailto:a@zembu.example", kBrowse},
      {"about:blank?x", kRefuse},
      {"file:///etc/passwd", kRefuse},
      {"zembu-reveal:1", kRefuse},
      {"blob:https://app.zembu.example/0b1c", kRefuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy::new_window(parsed(c.url)), c.decision) << c.url;
  }
}

// Only a middle click on a link asks for a new window; other buttons, keys and navigations
// that follow no link (a script, a form, a reload) stay navigations.
TEST(Policy, AMiddleClickOnALinkAsksForANewWindow) {
  struct GestureCase {
    policy::Gesture gesture;
    bool new_window;
  };
  const GestureCase cases[] = {
      {{true, policy::kMiddleButton}, true},
      {{true, 1}, false},
      {{true, 3}, false},
      {{true, 0}, false},  // Enter on a focused link
      {{false, policy::kMiddleButton}, false},
      {{false, 0}, false},
  };
  for (const GestureCase& c : cases) {
    EXPECT_EQ(policy::asks_for_new_window(c.gesture), c.new_window)
        << c.gesture.link << " " << c.gesture.button;
  }
}

TEST(Policy, RevealIdsReadStrictDecimals) {
  const std::pair<std::string_view, std::optional<download::Id>> cases[] = {
      {"7", 7},
      {"+7", 7},
      {"+0", 0},
      {"000000000000000000000018446744073709551615", kMax},
      {"18446744073709551610", kMax - 5},
      {"18446744073709551620", std::nullopt},
      {"184467440737095516150", std::nullopt},
      {"", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7+", std::nullopt},
      {"\xd9\xa7", std::nullopt},  // ARABIC-INDIC DIGIT SEVEN
      {std::string_view("7\0", 2), std::nullopt},
  };
  for (const auto& [path, id] : cases) {
    EXPECT_EQ(policy::reveal_id(path), id) << path;
  }
}

TEST(Policy, RefusalNamesTheScheme) {
  EXPECT_EQ(policy::refusal(parsed("file:///tmp/x")),
            "the scheme file is not handed to the system");
  EXPECT_EQ(policy::refusal(parsed("Custom-App:run")),
            "the scheme custom-app is not handed to the system");
}

TEST(Policy, DialogTitlesNameTheOriginOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:28089/compose?to=a@b.example&draft=1#x", "127.0.0.1:28089 says"},
      {"https://Mail.Example:443/inbox", "mail.example says"},
      {"https://mail.example:8443/", "mail.example:8443 says"},
      {"http://[::1]:8080/a", "[::1]:8080 says"},
      {"http://user:secret@mail.example/", "mail.example says"},
      {"blob:https://mail.example/0b1c", "mail.example says"},
      {"about:blank", "This page says"},
      {"data:text/html,hi", "This page says"},
      {"file:///home/ann/page.html", "This page says"},
      {"not an address", "This page says"},
  };
  for (const auto& [address, title] : cases) {
    EXPECT_EQ(policy::dialog_title(address), title) << address;
  }
}

// The handlers: reveal asks the registry, other origins are handed on or refused with the
// failure line, and nothing of it changes the answer.
class Handlers : public testing::Test {
 protected:
  void SetUp() override { handed.clear(); }

  std::vector<std::string> navigate(std::string_view url, bool allowed) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(navigation_handler(origin_, *downloads_, handoffs_, parsed(url)), allowed) << url;
    errors_ = testing::internal::GetCapturedStderr();
    return std::exchange(handed, {});
  }

  url::Origin origin_ = origin_of("https://app.zembu.example/");
  std::shared_ptr<download::Downloads> downloads_ = std::make_shared<download::Downloads>();
  Handoffs handoffs_ = page_handoffs();
  std::string errors_;
};

TEST_F(Handlers, RevealOnlySavedFiles) {
  const url::Url file = parsed("https://app.zembu.example/f.pdf");
  const download::Id saved = downloads_->start(file, "/d/f.pdf");
  (void)downloads_->end(file, std::nullopt, true);
  const url::Url other = parsed("https://app.zembu.example/g.pdf");
  const download::Id failed = downloads_->start(other, "/d/g.pdf");
  (void)downloads_->end(other, std::nullopt, false);

  const std::vector<std::string> revealed{"reveal /d/f.pdf"};
  EXPECT_EQ(navigate("zembu-reveal:" + std::to_string(saved), false), revealed);
  EXPECT_EQ(navigate("zembu-reveal:+000" + std::to_string(saved) + "#x", false), revealed);
  EXPECT_EQ(navigate("zembu-reveal:" + std::to_string(failed), false), std::vector<std::string>{});
  EXPECT_EQ(navigate("zembu-reveal:0", false), std::vector<std::string>{});
  EXPECT_EQ(navigate("zembu-reveal:18446744073709551615", false), std::vector<std::string>{});
  EXPECT_EQ(navigate("zembu-reveal:x", false), std::vector<std::string>{});
  EXPECT_EQ(errors_, "");
}

TEST_F(Handlers, KeepTheOriginAndHandOnTheRest) {
  EXPECT_EQ(navigate("https://app.zembu.example/inbox", true), std::vector<std::string>{});
  EXPECT_EQ(navigate("https://sub.app.zembu.example/a?b#c", false),
            std::vector<std::string>{"browse https://sub.app.zembu.example/a?b#c"});
  EXPECT_EQ(errors_, "");

  EXPECT_EQ(navigate("file:///usr/bin/xterm", false), std::vector<std::string>{});
  EXPECT_EQ(errors_,
            "Could not open file:///usr/bin/xterm in the browser: the scheme file is not handed "
            "to the system\n");
}

TEST_F(Handlers, NewWindowsAreHandedOnUnderTheSchemeRule) {
  testing::internal::CaptureStderr();
  const Handoffs handoffs = page_handoffs();
  new_window_handler(handoffs, parsed("https://app.zembu.example/print"));
  new_window_handler(handoffs, parsed("about:blank"));
  new_window_handler(handoffs, parsed("smb://server/share"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not open smb://server/share in the browser: the scheme smb is not handed to "
            "the system\n");
  EXPECT_EQ(handed, (std::vector<std::string>{"browse https://app.zembu.example/print",
                                              "browse about:blank"}));
}

}  // namespace
}  // namespace zembu

namespace zembu {
namespace {

// Addresses over 2 MiB are refused, except data: addresses (a page's export), up to 64 MiB.
TEST(Policy, AddressesLongerThanTheirLimitAreRefusedWithTheReason) {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::string_view kLong = "the address is longer than 2 MiB";
  constexpr std::string_view kLongData = "the data: address is longer than 64 MiB";
  struct Case {
    std::string_view prefix;
    std::size_t size;
    std::optional<std::string_view> refused;
  };
  const Case cases[] = {
      {"https://a/", 0, std::nullopt},
      {"https://a/", 2 * kMiB, std::nullopt},
      {"https://a/", 2 * kMiB + 1, kLong},
      {"https://a/", 8 * kMiB, kLong},
      {"data:,", 2 * kMiB + 1, std::nullopt},
      {"data:application/octet-stream;base64,", 64 * kMiB, std::nullopt},
      {"DATA:,", 64 * kMiB, std::nullopt},
      {"data:,", 64 * kMiB + 1, kLongData},
      {"blob:data:,", 2 * kMiB + 1, kLong},
      {"data", 2 * kMiB + 1, kLong},
  };
  for (const auto& c : cases) {
    std::string address(c.prefix);
    address.resize(c.size, 'a');
    EXPECT_EQ(policy::too_long(address), c.refused) << c.prefix << " " << c.size;
  }
}

}  // namespace
}  // namespace zembu
