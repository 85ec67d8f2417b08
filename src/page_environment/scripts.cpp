/*
 * Builds the JavaScript that gives a page its command channel, and holds the window's own key and
 * clipboard script. scripts() writes the token and the origin into the bootstrap as quoted
 * literals and returns it ahead of the notification and print scripts. That order matters: the two
 * later scripts take `invoke` from `window.zembu` when they run, and return at once if the
 * bootstrap has not defined it. A call to `invoke` posts the token, the command and a JSON copy of
 * the arguments, and the native answer settles its promise.
 */
#include "page_environment/scripts.h"

namespace zembu::page_environment {
namespace {

// The bootstrap has no quotes around its slots, because quoted() supplies them with the value. An
// unfilled slot is a syntax error in the script, so the spelling here must match the one there.
constexpr std::string_view kTokenSlot = "@TOKEN@";
constexpr std::string_view kOriginSlot = "@ORIGIN@";

// Offers `window.zembu.invoke(command, args)`: the message goes to the native side with
// the token, and the promise settles with its answer (a rejection carries the text). It
// also reports the focused link: `{ token, link }`, an address or null.
constexpr std::string_view kBootstrap = R"js((() => {
  'use strict';
  const origin = @ORIGIN@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zembu;
  // Only documents of the web origin, whatever their address (a blob: document made by
  // the page has the origin of its inner URL): the document's own origin and its address's
  // must both be the web origin, so a sandboxed document (an opaque origin) gets nothing.
  if (location.origin !== origin || self.origin !== origin) return;
  if (!channel || window.zembu) return;
  const post = channel.postMessage.bind(channel);
  const token = @TOKEN@;
  const reason = (e) => (e instanceof Error ? e.message : String(e));
  const copy = (args) => {
    try {
      return JSON.parse(JSON.stringify(args === undefined ? {} : args)) ?? {};
    } catch (_) {
      return {};
    }
  };
  function invoke(command, args) {
    try {
      return post({ token, cmd: String(command), args: copy(args) })
        .catch((e) => Promise.reject(reason(e)));
    } catch (e) {
      return Promise.reject(reason(e));
    }
  }
  Object.defineProperty(window, 'zembu', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
  // The focused link's address goes to the window's status, as the link under the pointer
  // does, and null once the focus leaves links: with the token, in a message that `invoke`
  // cannot make, so the page cannot put an address of its choosing there.
  let focused = null;
  const focus = (element) => {
    const link = (element instanceof HTMLAnchorElement || element instanceof HTMLAreaElement)
      && element.href ? String(element.href) : null;
    if (link === focused) return;
    focused = link;
    try {
      post({ token, link }).catch(() => {});
    } catch (_) {
    }
  };
  addEventListener('focusin', (event) => focus(event.target), true);
  addEventListener('focusout', (event) => focus(event.relatedTarget), true);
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

std::vector<std::string> scripts(std::string_view token, std::string_view origin) {
  // The token goes in first and the second pass searches the result, token included, so a token
  // must not contain the origin's slot.
  const std::string bootstrap =
      fill_slot(fill_slot(kBootstrap, kTokenSlot, quoted(token)), kOriginSlot, quoted(origin));
  return {bootstrap, std::string(kNotification), std::string(kPrint)};
}

}  // namespace zembu::page_environment
