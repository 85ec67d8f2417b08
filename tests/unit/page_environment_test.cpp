// The page scripts as JavaScriptCore reads and runs them: they parse for any origin, the
// bootstrap offers the channel only to a document of the web origin, the other scripts
// replace nothing without it, the window's end of the channel passes the calls on in
// batches and reports the focused link at most every kFocusGapMs; and the check of the
// focused link's address the window shows.
#include "page_environment/link.h"
#include "page_environment/scripts.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zembu::page_environment {
namespace {

constexpr std::string_view kOrigin = "http://127.0.0.1:47311";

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
    std::vector<std::string> sources = scripts(origin);
    ASSERT_EQ(sources.size(), 3u);
    sources.emplace_back(kWindowScript);
    sources.push_back(channel_script(origin));
    Context context(jsc_context_new());
    for (const std::string& source : sources) {
      JSCException* raw = nullptr;
      const JSCCheckSyntaxResult result = jsc_context_check_syntax(
          context.get(), source.c_str(), static_cast<gssize>(source.size()),
          JSC_CHECK_SYNTAX_MODE_SCRIPT, "page-script", 1, &raw);
      std::unique_ptr<JSCException, Unref> exception(raw);
      EXPECT_EQ(result, JSC_CHECK_SYNTAX_RESULT_SUCCESS)
          << origin << ": " << report(exception.get()) << source;
      for (const char* slot : {"@ORIGIN@", "@MAX_COMMAND@", "@BATCH@", "@GAP@", "@MAX_LINK@"}) {
        EXPECT_EQ(source.find(slot), std::string::npos) << origin << " " << slot;
      }
    }
  }
}

// What a document sees: its address's origin and its own origin.
struct Document {
  const char* name;
  std::string_view location_origin;
  std::string_view self_origin;
  bool offered;
};

const Document kDocuments[] = {
    {"a page of the web origin", kOrigin, kOrigin, true},
    // A blob: document made by the page: its address's origin is that of its inner URL.
    {"a blob: document of the web origin", kOrigin, kOrigin, true},
    {"a sandboxed page of the web origin", kOrigin, "null", false},
    {"about:blank or a data: document", "null", kOrigin, false},
    {"a document of an opaque origin", "null", "null", false},
    {"another port", "http://127.0.0.1:47312", "http://127.0.0.1:47312", false},
    {"another scheme", "https://127.0.0.1:47311", "https://127.0.0.1:47311", false},
    {"another host", "http://localhost:47311", "http://localhost:47311", false},
};

// The globals a document would have, in both worlds at once (the page's scripts and the
// window's share its events): DOM events on the window, timers run by hand on a clock set
// by hand, the focused element, and the app's message handler, which records what is
// posted and answers as the app does: a refusal for each command, a null for the rest.
std::string document_globals(const Document& d) {
  std::string code = "var window = globalThis; var posted = [];";
  code += "var location = { origin: " + quoted(d.location_origin) + " };";
  code += "var self = { origin: " + quoted(d.self_origin) + " };";
  code += "function print() { return 'native'; }";
  code += R"js(
    var listeners = {};
    function addEventListener(type, f) { (listeners[type] = listeners[type] || []).push(f); }
    function dispatchEvent(event) {
      (listeners[event.type] || []).slice().forEach((f) => f(event));
      return true;
    }
    var EventTarget = function () {};
    EventTarget.prototype.dispatchEvent = function (event) { return dispatchEvent(event); };
    var CustomEvent = class { constructor(type, init) { this.type = type; this.detail = init.detail; } };
    function fire(type) { dispatchEvent({ type }); }
    var now = 1000, timers = [];
    var performance = { now: () => now };
    function setTimeout(f, ms) { timers.push({ f, at: now + (ms || 0) }); return timers.length; }
    function pass(ms) {
      now += ms;
      const due = timers.filter((t) => t.at <= now);
      timers = timers.filter((t) => t.at > now);
      due.forEach((t) => t.f());
    }
    var HTMLAnchorElement = class { constructor(href) { this.href = href; } };
    var HTMLAreaElement = class { constructor(href) { this.href = href; } };
    var HTMLButtonElement = class { constructor() { this.href = 'https://not.a.link/'; } };
    var document = { activeElement: null };
    var answered = [];
    const settle = (p) => p.then((v) => answered.push(['resolved', v]),
                                 (e) => answered.push(['rejected', e]));
    window.webkit = { messageHandlers: { zembu: { postMessage(message) {
      posted.push(message);
      if (!message.commands) return Promise.resolve(null);
      return Promise.resolve(message.commands.map((c) => 'Command ' + c + ' not allowed by ACL'));
    } } } };
  )js";
  return code;
}

// Every script of a view: the page's in their order, and the window's end of the channel
// before or after them (WebKit does not say which world's scripts run first).
void run_scripts(JSCContext* context, bool window_first = false) {
  if (window_first) {
    EXPECT_EQ(run(context, channel_script(kOrigin)), "undefined");
  }
  for (const std::string& source : scripts(kOrigin)) {
    EXPECT_EQ(run(context, source), "undefined");
  }
  if (!window_first) {
    EXPECT_EQ(run(context, channel_script(kOrigin)), "undefined");
  }
}

TEST(PageScripts, OfferTheChannelOnlyToDocumentsOfTheWebOrigin) {
  for (const auto& [d, window_first] : [] {
         std::vector<std::pair<Document, bool>> cases;
         for (const Document& d : kDocuments) cases.insert(cases.end(), {{d, false}, {d, true}});
         return cases;
       }()) {
    SCOPED_TRACE(window_first ? "the window's script first" : "the page's scripts first");
    Context context(jsc_context_new());
    run(context.get(), document_globals(d));
    run_scripts(context.get(), window_first);
    if (d.offered) {
      EXPECT_EQ(run(context.get(), "typeof window.zembu.invoke"), "function") << d.name;
      EXPECT_EQ(run(context.get(), "typeof Notification"), "function") << d.name;
      EXPECT_EQ(run(context.get(), "print.name + ' ' + (print() instanceof Promise)"), "print true")
          << d.name;
      // The notification script asked for the permission state; the print call waited for
      // that answer. Only command names go to the app.
      EXPECT_EQ(run(context.get(), "JSON.stringify(posted)"),
                R"([{"commands":["notification.permission_state"]},)"
                R"({"commands":["webview.print"]}])")
          << d.name;
    } else {
      EXPECT_EQ(run(context.get(), "typeof window.zembu"), "undefined") << d.name;
      EXPECT_EQ(run(context.get(), "typeof Notification"), "undefined") << d.name;
      EXPECT_EQ(run(context.get(), "print()"), "native") << d.name;
      EXPECT_EQ(run(context.get(), "posted.length"), "0") << d.name;
    }
  }
}

// Each call gets the app's answer for it; the calls go in batches of at most kBatch, one
// batch at a time; names are cut to kMaxCommand; and an event the page makes up gets only
// as far as a well-formed one does.
TEST(PageScripts, CommandCallsGetTheAppsAnswerInBatches) {
  Context context(jsc_context_new());
  run(context.get(), document_globals(kDocuments[0]));
  run_scripts(context.get());
  run(context.get(), "posted.length = 0; answered.length = 0;");
  EXPECT_EQ(run(context.get(), R"js(
    for (let i = 0; i < 150; i++) settle(window.zembu.invoke('c' + i, { any: 'thing' }));
    JSON.stringify([posted.length, answered.length]))js"),
            "[1,0]");
  // The first call went at once, alone; the others wait for each answer in turn.
  const std::string batch = std::to_string(kBatch);
  EXPECT_EQ(run(context.get(), "JSON.stringify(posted.map((m) => m.commands.length))"),
            "[1," + batch + "," + batch + "," + std::to_string(149 - 2 * kBatch) + "]");
  EXPECT_EQ(run(context.get(),
                "answered.length === 150 && answered.every(([how, why], i) =>"
                " how === 'rejected' && why === 'Command c' + i + ' not allowed by ACL')"),
            "true");
  run(context.get(), R"js(
    answered.length = 0;
    settle(window.zembu.invoke('y'.repeat(100000)));
    settle(window.zembu.invoke({ toString() { throw new Error('no name'); } })))js");
  EXPECT_EQ(run(context.get(), "JSON.stringify(answered.map(([how, why]) => [how, why.length]))"),
            "[[\"rejected\",7],[\"rejected\"," + std::to_string(kMaxCommand + 27) + "]]");
  // Made-up requests: an object, an oversized text and a malformed one go nowhere.
  EXPECT_EQ(run(context.get(), R"js(
    posted.length = 0;
    dispatchEvent(new CustomEvent('zembu:invoke', { detail: { id: 1, cmd: 'x' } }));
    dispatchEvent(new CustomEvent('zembu:invoke', { detail: JSON.stringify({ id: 2, cmd: 'x'.repeat(5000) }) }));
    dispatchEvent(new CustomEvent('zembu:invoke', { detail: '{ not json' }));
    dispatchEvent(new CustomEvent('zembu:invoke', { detail: JSON.stringify({ id: 'a', cmd: 'x' }) }));
    posted.length)js"),
            "0");
}

// The focused element, read when the focus moves: the latest only, at most once every
// kFocusGapMs, and only when it changed; a non-link reads as null.
TEST(PageScripts, ReportTheFocusedLinkAtMostEveryGap) {
  const std::string gap = std::to_string(kFocusGapMs);
  for (const Document& d : kDocuments) {
    Context context(jsc_context_new());
    run(context.get(), document_globals(d));
    run_scripts(context.get());
    const std::string reports =
        "JSON.stringify(posted.filter((m) => 'link' in m).map((m) => m.link))";
    run(context.get(), R"js(
      var a = new HTMLAnchorElement('https://a.example/x'), b = new HTMLAnchorElement('https://b.example/');
      var button = new HTMLButtonElement(), area = new HTMLAreaElement('https://c.example/');
      const focus = (element) => { fire('focusout'); document.activeElement = element; fire('focusin'); };
      focus(a); pass(0);)js");
    EXPECT_EQ(run(context.get(), reports), R"(["https://a.example/x"])") << d.name;
    // A storm of changes within the gap: the latest shows once the gap has passed.
    run(context.get(),
        "for (let i = 0; i < 1000; i++) { focus(b); focus(a); } focus(b);"
        "pass(" +
            std::to_string(kFocusGapMs - 1) + ");");
    EXPECT_EQ(run(context.get(), reports), R"(["https://a.example/x"])") << d.name;
    run(context.get(), "pass(1);");
    EXPECT_EQ(run(context.get(), reports), R"(["https://a.example/x","https://b.example/"])")
        << d.name;
    // Back and forth within the gap: no change, no report.
    run(context.get(), "pass(" + gap + "); focus(a); focus(b); pass(" + gap + ");");
    EXPECT_EQ(run(context.get(), reports), R"(["https://a.example/x","https://b.example/"])")
        << d.name;
    run(context.get(), "focus(button); pass(" + gap +
                           "); focus(new HTMLAnchorElement(''));"
                           "pass(" +
                           gap + "); focus(area); pass(" + gap +
                           "); focus(null);"
                           "pass(" +
                           gap + ");");
    EXPECT_EQ(run(context.get(), reports),
              R"(["https://a.example/x","https://b.example/",null,"https://c.example/",null])")
        << d.name;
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
