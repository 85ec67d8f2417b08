// The page scripts as JavaScriptCore reads and runs them: they parse for any origin, the
// bootstrap offers the channel only to a document of the web origin (and reports its
// focused link there), and the other scripts replace nothing without it; and the check of
// the focused link's address the window shows.
#include "page_environment/link.h"
#include "page_environment/scripts.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zembu::page_environment {
namespace {

constexpr std::string_view kOrigin = "http://127.0.0.1:47311";
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Context = std::unique_ptr<JSCContext, Unref>;

std::string report(JSCException* exception) {
  if (!exception) return {};
  std::unique_ptr<char, decltype(&g_free)> text(jsc_exception_report(exception), g_free);
  return text ? text.get() : "";
}

// `code` run in `context`: the text of its value, or "threw: " and the exception.
std::string run(JSCContext* context, const std::string& code) {
  std::unique_ptr<JSCValue, Unref> value(
      jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size())));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::string text = std::string("threw: ") + jsc_exception_get_message(exception);
    jsc_context_clear_exception(context);
    return text;
  }
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()), g_free);
  return text ? text.get() : "";
}

TEST(PageScripts, ParseForEveryOriginWithEverySlotFilled) {
  const std::string_view origins[] = {
      kOrigin,
      "https://app.zembu.example",
      "http://[::1]:8080",
      "https://xn--bcher-kva.example",
      "odd ' quote \\ backslash \n line",
  };
  for (const std::string_view origin : origins) {
    std::vector<std::string> sources = scripts(kToken, origin);
    ASSERT_EQ(sources.size(), 3u);
    sources.emplace_back(kWindowScript);
    Context context(jsc_context_new());
    for (const std::string& source : sources) {
      JSCException* raw = nullptr;
      const JSCCheckSyntaxResult result = jsc_context_check_syntax(
          context.get(), source.c_str(), static_cast<gssize>(source.size()),
          JSC_CHECK_SYNTAX_MODE_SCRIPT, "page-script", 1, &raw);
      std::unique_ptr<JSCException, Unref> exception(raw);
      EXPECT_EQ(result, JSC_CHECK_SYNTAX_RESULT_SUCCESS)
          << origin << ": " << report(exception.get()) << source;
      EXPECT_EQ(source.find("@ORIGIN@"), std::string::npos) << origin;
      EXPECT_EQ(source.find("@TOKEN@"), std::string::npos) << origin;
    }
  }
}

// What a document sees: its address's origin, its own origin and whether WebKit gave it the
// script message handler.
struct Document {
  const char* name;
  std::string_view location_origin;
  std::string_view self_origin;
  bool channel;
  bool offered;
};

const Document kDocuments[] = {
    {"a page of the web origin", kOrigin, kOrigin, true, true},
    // A blob: document made by the page: its address's origin is that of its inner URL.
    {"a blob: document of the web origin", kOrigin, kOrigin, true, true},
    {"a sandboxed page of the web origin", kOrigin, "null", true, false},
    {"about:blank or a data: document", "null", kOrigin, true, false},
    {"a document of an opaque origin", "null", "null", true, false},
    {"another port", "http://127.0.0.1:47312", "http://127.0.0.1:47312", true, false},
    {"another scheme", "https://127.0.0.1:47311", "https://127.0.0.1:47311", true, false},
    {"another host", "http://localhost:47311", "http://localhost:47311", true, false},
    {"a page of the web origin without the message handler", kOrigin, kOrigin, false, false},
};

// The globals a document would have, with a message handler that records what is posted.
std::string document_globals(const Document& d) {
  std::string code = "var window = globalThis; var posted = [];";
  code += "var location = { origin: " + quoted(d.location_origin) + " };";
  code += "var self = { origin: " + quoted(d.self_origin) + " };";
  code += "function print() { return 'native'; }";
  // Focus events, fired by hand at the listeners on the window.
  code += "var listeners = {};";
  code +=
      "function addEventListener(type, f) { (listeners[type] = listeners[type] || []).push(f); }";
  code += "function fire(type, event) { (listeners[type] || []).forEach((f) => f(event)); }";
  code += "var HTMLAnchorElement = class { constructor(href) { this.href = href; } };";
  code += "var HTMLAreaElement = class { constructor(href) { this.href = href; } };";
  code += "var HTMLInputElement = class { constructor() { this.href = 'https://not.a.link/'; } };";
  if (d.channel) {
    code +=
        "window.webkit = { messageHandlers: { zembu: { postMessage(message) {"
        "  posted.push(message); return Promise.reject('refused'); } } } };";
  }
  return code;
}

TEST(PageScripts, OfferTheChannelOnlyToDocumentsOfTheWebOrigin) {
  for (const Document& d : kDocuments) {
    Context context(jsc_context_new());
    run(context.get(), document_globals(d));
    for (const std::string& source : scripts(kToken, kOrigin)) {
      EXPECT_EQ(run(context.get(), source), "undefined") << d.name;
    }
    if (d.offered) {
      EXPECT_EQ(run(context.get(), "typeof window.zembu.invoke"), "function") << d.name;
      EXPECT_EQ(run(context.get(), "typeof Notification"), "function") << d.name;
      EXPECT_EQ(run(context.get(), "print.name + ' ' + (print() instanceof Promise)"), "print true")
          << d.name;
      // The notification script asked for the permission state, with the view's token.
      EXPECT_EQ(run(context.get(), "JSON.stringify(posted)"),
                R"([{"token":")" + std::string(kToken) +
                    R"(","cmd":"notification.permission_state","args":{}},)"
                    R"({"token":")" +
                    std::string(kToken) + R"(","cmd":"webview.print","args":{}}])")
          << d.name;
    } else {
      EXPECT_EQ(run(context.get(), "typeof window.zembu"), "undefined") << d.name;
      EXPECT_EQ(run(context.get(), "typeof Notification"), "undefined") << d.name;
      EXPECT_EQ(run(context.get(), "print()"), "native") << d.name;
      EXPECT_EQ(run(context.get(), "posted.length"), "0") << d.name;
    }
  }
}

// The bootstrap tells the window which link has the focus, once for each change, with the
// token and without a command; a document without the channel reports nothing.
TEST(PageScripts, ReportTheFocusedLinkOfADocumentOfTheWebOrigin) {
  const std::string steps =
      "var a = new HTMLAnchorElement('https://a.example/x'), b = new "
      "HTMLAnchorElement('https://b.example/');"
      "var input = new HTMLInputElement(), area = new HTMLAreaElement('https://c.example/');"
      "posted.length = 0;"
      "fire('focusin', { target: a });"
      "fire('focusout', { target: a, relatedTarget: b }); fire('focusin', { target: b });"
      "fire('focusout', { target: b, relatedTarget: input }); fire('focusin', { target: input });"
      "fire('focusin', { target: new HTMLAnchorElement('') });"  // no href: not a link
      "fire('focusout', { target: input, relatedTarget: area });"
      "fire('focusout', { target: area, relatedTarget: null });"  // the window lost the focus
      "JSON.stringify(posted)";
  const std::string token = R"({"token":")" + std::string(kToken) + R"(","link":)";
  const std::string expected = "[" + token + R"("https://a.example/x"},)" + token +
                               R"("https://b.example/"},)" + token + "null}," + token +
                               R"("https://c.example/"},)" + token + "null}]";
  for (const Document& d : kDocuments) {
    Context context(jsc_context_new());
    run(context.get(), document_globals(d));
    for (const std::string& source : scripts(kToken, kOrigin)) run(context.get(), source);
    EXPECT_EQ(run(context.get(), steps), d.offered ? expected : "[]") << d.name;
  }
}

// What the window shows of a reported address: an http or https URL, serialized, of a
// length a status line can hold.
TEST(LinkAddress, OnlyAnHttpOrHttpsUrlOfAReadableLengthIsShown) {
  const std::string longest = "https://a.example/" + std::string(kMaxLinkAddress - 18, 'a');
  struct Case {
    std::string reported;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"https://elsewhere.zembu.example/offer?id=7", "https://elsewhere.zembu.example/offer?id=7"},
      {"HTTP://Example.COM", "http://example.com/"},
      {"https://bank.example@phish.example/", "https://bank.example@phish.example/"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:someone@zembu.example", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"/relative/path", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
      {longest, longest},
      {longest + "a", std::nullopt},
      // Shorter than the limit, but its serialization is not: each space becomes "%20".
      {"https://a.example/" + std::string(kMaxLinkAddress / 2, ' ') + "x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_address(c.reported), c.shown) << c.reported.substr(0, 60);
  }
}

TEST(PageScripts, QuotedTextReadsBackAsTheSameString) {
  const std::string_view texts[] = {"", kOrigin, "it's", "back\\slash", "two\nlines\r", "\\'"};
  for (const std::string_view text : texts) {
    Context context(jsc_context_new());
    EXPECT_EQ(run(context.get(), quoted(text)), text) << quoted(text);
  }
}

TEST(PageScripts, FillSlotReplacesEveryOccurrence) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a @X@ b @X@ c", "a 'v' b 'v' c"},
      {"@X@@X@", "'v''v'"},
      {"none here", "none here"},
      {"@X", "@X"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_slot(c.text, "@X@", "'v'"), c.expected) << c.text;
  }
  // The value is not searched again for the slot.
  EXPECT_EQ(fill_slot("@X@", "@X@", "@X@@X@"), "@X@@X@");
  EXPECT_EQ(fill_slot("text", "", "v"), "text");
}

}  // namespace
}  // namespace zembu::page_environment
