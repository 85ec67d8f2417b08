#include "page_environment/scripts.h"

#include "page_environment/link.h"

namespace zembu::page_environment {
namespace {

constexpr std::string_view kOriginSlot = "@ORIGIN@";

// Offers `window.zembu.invoke(command, args)`. The page's world has no message handler of
// the window's, so nothing the page does reaches the app from there: a call goes, as a DOM
// event, to the window's own script in its own world (kChannelScript), which asks the app
// and answers with another; the promise settles with that answer (a rejection carries the
// text). The arguments stay in the page: a refused command does not run.
constexpr std::string_view kBootstrap = R"js((() => {
  'use strict';
  const origin = @ORIGIN@;
  // Only documents of the web origin, whatever their address (a blob: document made by
  // the page has the origin of its inner URL): the document's own origin and its address's
  // must both be the web origin, so a sandboxed document (an opaque origin) gets nothing.
  if (location.origin !== origin || self.origin !== origin) return;
  if (window.zembu) return;
  const send = EventTarget.prototype.dispatchEvent.bind(window);
  const Call = CustomEvent;
  const write = JSON.stringify, read = JSON.parse;
  const waiting = new Map();
  let next = 0;
  // The window's script may start before or after this one: calls wait until it has said
  // it is there, as it does when it starts and when asked.
  let held = [];
  const request = (detail) => {
    if (held) held.push(detail);
    else send(new Call('zembu:invoke', { detail }));
  };
  addEventListener('zembu:ready', () => {
    const calls = held;
    held = null;
    if (calls) calls.forEach(request);
  });
  addEventListener('zembu:answer', (event) => {
    let answer;
    try {
      answer = read(event.detail);
    } catch (_) {
      return;
    }
    const call = answer && waiting.get(answer.id);
    if (!call) return;
    waiting.delete(answer.id);
    if (typeof answer.error === 'string') call.reject(answer.error);
    else call.resolve(answer.value === undefined ? null : answer.value);
  });
  function invoke(command) {
    try {
      const id = ++next;
      const cmd = String(command).slice(0, @MAX_COMMAND@);
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        request(write({ id, cmd }));
      });
    } catch (e) {
      return Promise.reject(e instanceof Error ? e.message : String(e));
    }
  }
  Object.defineProperty(window, 'zembu', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
  send(new Call('zembu:hello', { detail: null }));
})();)js";

// The window's end of the command channel and its report of the focused link, in the
// window's own world of the top frame, where the page's scripts cannot reach: it alone can
// post to the app. The page can redefine nothing it reads (`instanceof`, `href`, the
// focused element are this world's own) and send nothing through it but command names.
// - The commands of `window.zembu.invoke` in a document of the web origin go to the app
//   in batches of at most @BATCH@ names, one batch at a time; each gets its answer.
// - The focused link's address goes to the window's status, as the link under the pointer
//   does, and null once the focus leaves links: the latest only, at most one report every
//   @GAP@ ms, and only when it changed.
constexpr std::string_view kChannelScript = R"js((() => {
  'use strict';
  const origin = @ORIGIN@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zembu;
  if (!channel) return;
  const post = (message) => channel.postMessage(message);
  if (location.origin === origin && self.origin === origin) {
    const asked = [];
    let asking = false;
    const answer = (id, error) => dispatchEvent(
      new CustomEvent('zembu:answer', { detail: JSON.stringify({ id, error }) }));
    const reason = (e) => (e instanceof Error ? e.message : String(e));
    const ask = () => {
      if (asking || asked.length === 0) return;
      asking = true;
      const batch = asked.splice(0, @BATCH@);
      const done = () => {
        asking = false;
        ask();
      };
      post({ commands: batch.map((call) => call.cmd) }).then((errors) => {
        batch.forEach((call, i) => answer(call.id, String(errors[i])));
      }, (e) => batch.forEach((call) => answer(call.id, reason(e)))).then(done, done);
    };
    addEventListener('zembu:invoke', (event) => {
      const detail = event.detail;
      if (typeof detail !== 'string' || detail.length > @MAX_COMMAND@ + 64) return;
      let call;
      try {
        call = JSON.parse(detail);
      } catch (_) {
        return;
      }
      if (!call || typeof call.id !== 'number' || typeof call.cmd !== 'string') return;
      asked.push({ id: call.id, cmd: call.cmd });
      ask();
    }, true);
    const ready = () => dispatchEvent(new CustomEvent('zembu:ready', { detail: null }));
    addEventListener('zembu:hello', ready, true);
    ready();
  }
  let reported = null, timer = 0, last = -Infinity;
  const focused = () => {
    let element = document.activeElement;
    while (element && element.shadowRoot && element.shadowRoot.activeElement) {
      element = element.shadowRoot.activeElement;
    }
    const link = (element instanceof HTMLAnchorElement || element instanceof HTMLAreaElement)
      && element.href ? element.href : null;
    return link && link.length <= @MAX_LINK@ ? link : null;
  };
  const report = () => {
    timer = 0;
    last = performance.now();
    const link = focused();
    if (link === reported) return;
    reported = link;
    post({ link }).catch(() => {});
  };
  const changed = () => {
    if (!timer) timer = setTimeout(report, Math.max(0, last + @GAP@ - performance.now()));
  };
  addEventListener('focusin', changed, true);
  addEventListener('focusout', changed, true);
})();)js";

// Web notifications go to the notification commands; the permission reads "default"
// until the permission-state command answers, and cannot be assigned.
constexpr std::string_view kNotification = R"js((() => {
  'use strict';
  if (!window.zembu) return;
  const invoke = window.zembu.invoke;
  let permission = 'default';
  const state = (answer) => answer === true || answer === 'granted' ? 'granted'
    : answer === false || answer === 'denied' ? 'denied' : 'default';
  class Notification {
    constructor(title, options) {
      const shown = Object.assign({}, options, { title: String(title) });
      invoke('notification.notify', { options: shown }).catch(() => {});
    }
    close() {}
    static get permission() { return permission; }
    static set permission(_) { throw new Error('Readonly property'); }
    static requestPermission() {
      return invoke('notification.request_permission', {}).then((answer) =>
        answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer);
    }
  }
  Object.defineProperty(window, 'Notification', {
    value: Notification, writable: true, configurable: true, enumerable: false,
  });
  invoke('notification.permission_state', {}).then((answer) => { permission = state(answer); },
                                                   () => {});
})();)js";

// Printing goes to the print command.
constexpr std::string_view kPrint = R"js((() => {
  'use strict';
  if (!window.zembu) return;
  const invoke = window.zembu.invoke;
  window.print = function print() { return invoke('webview.print', {}); };
})();)js";

}  // namespace

// For other keys the arrow table yields undefined, so nothing is scheduled; ArrowLeft gives
// history.go(-1). A text field keeps its selection apart from the document's, so `selected`
// compares the field's two offsets first (3 and 3 is a bare caret) and then asks getSelection().
// The header's `extern` gives this constant external linkage, which a const at namespace scope
// lacks by itself.
const std::string_view kWindowScript = R"js((() => {
  addEventListener('keydown', (e) => {
    if (!e.isTrusted || !e.altKey || e.ctrlKey || e.shiftKey || e.metaKey) return;
    const step = { ArrowLeft: -1, ArrowRight: 1 }[e.key];
    if (step) setTimeout(() => { if (!e.defaultPrevented) history.go(step); });
  }, true);
  const selected = () => {
    const field = document.activeElement;
    if (field && typeof field.selectionStart === 'number' &&
        field.selectionStart !== field.selectionEnd) return true;
    const selection = getSelection();
    return !!selection && selection.type === 'Range';
  };
  for (const kind of ['copy', 'cut']) {
    addEventListener(kind, (e) => { if (e.isTrusted && !selected()) e.preventDefault(); }, true);
  }
})();)js";

// The backslash is escaped as well as the quote, since a text ending in one would otherwise escape
// the closing quote. `it's` becomes `'it\'s'`, and an empty text gives `''`.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    switch (c) {
      case '\'':
      case '\\':
        out.push_back('\\');
        out.push_back(c);
        break;
      // A raw line break is a syntax error inside a single-quoted literal, so it is written as a
      // backslash and a letter.
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// Copies the text up to a match, then the value, and goes on after the slot, so an inserted value
// is not searched again in the same call. With slot `S` and value `12`, `aSbS` gives `a12b12`.
std::string fill_slot(std::string_view text, std::string_view slot, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  // An empty slot would be found at 0 and remove nothing, so without the test for it the loop
  // would not end.
  for (std::size_t at = text.find(slot); !slot.empty() && at != std::string_view::npos;
       at = text.find(slot)) {
    out.append(text.substr(0, at)).append(value);
    text.remove_prefix(at + slot.size());
  }
  out.append(text);
  return out;
}

std::vector<std::string> scripts(std::string_view origin) {
  const std::string bootstrap = fill_slot(fill_slot(kBootstrap, kOriginSlot, quoted(origin)),
                                          "@MAX_COMMAND@", std::to_string(kMaxCommand));
  return {bootstrap, std::string(kNotification), std::string(kPrint)};
}

std::string channel_script(std::string_view origin) {
  std::string text = fill_slot(kChannelScript, kOriginSlot, quoted(origin));
  text = fill_slot(text, "@MAX_COMMAND@", std::to_string(kMaxCommand));
  text = fill_slot(text, "@BATCH@", std::to_string(kBatch));
  text = fill_slot(text, "@GAP@", std::to_string(kFocusGapMs));
  return fill_slot(text, "@MAX_LINK@", std::to_string(kMaxLinkAddress));
}

}  // namespace zembu::page_environment
