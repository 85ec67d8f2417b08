#include "platform/linux/page.h"

#include <sys/random.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string_view>

#include "config/config.h"
#include "platform/linux/guard.h"

namespace zembu::platform::linux_gtk {
namespace {

constexpr const char* kChannel = "zembu";
constexpr std::string_view kTokenSlot = "@TOKEN@";
constexpr std::string_view kOriginSlot = "@ORIGIN@";
// The refusal when the command itself could not be read.
constexpr const char* kRefused = "Command not allowed by ACL";

// Offers `window.zembu.invoke(command, args)`: the message goes to the native side with
// the token, and the promise settles with its answer (a rejection carries the text).
constexpr std::string_view kBootstrap = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zembu;
  // Only documents of the web origin, whatever their address (a blob: document made by
  // the page has the origin of its inner URL): the document's own origin and its address's
  // must both be the web origin, so a sandboxed document (an opaque origin) gets nothing.
  if (location.origin !== @ORIGIN@ || self.origin !== @ORIGIN@) return;
  if (!channel || window.zembu) return;
  const post = channel.postMessage.bind(channel);
  const token = '@TOKEN@';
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

// `text` as a JavaScript string literal (the origin holds no quote or backslash, but it is
// escaped all the same).
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string token;
  for (unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

// The scripts go into every document of the top frame (WebKit's allow-list cannot match a
// blob: document of the origin, nor name a port); the bootstrap checks the whole origin
// before it offers the channel, and the others need the channel, so a document of any
// other origin never gets the channel, its token or the replacements.
void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// A text property of a message object, or "" when it has none.
std::string text_property(JSCValue* message, const char* name) {
  if (!jsc_value_is_object(message)) return {};
  Ref<JSCValue> value = Ref<JSCValue>::take(jsc_value_object_get_property(message, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()), g_free);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

PageEnvironment::PageEnvironment(std::string_view origin)
    : token_(random_token()),
      manager_(Ref<WebKitUserContentManager>::take(webkit_user_content_manager_new())) {
  std::string bootstrap(kBootstrap);
  bootstrap.replace(bootstrap.find(kTokenSlot), kTokenSlot.size(), token_);
  bootstrap.replace(bootstrap.find(kOriginSlot), kOriginSlot.size(), quoted(origin));
  add_script(manager_.get(), bootstrap);
  add_script(manager_.get(), std::string(kNotification));
  add_script(manager_.get(), std::string(kPrint));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), kChannel,
                                                                         nullptr);
  command_ = Connection(manager_.get(), "script-message-with-reply-received::zembu",
                        G_CALLBACK(on_command), this);
}

// The permission set is empty, so every command is refused. A message without the token
// did not come from the bootstrap in this view's top frame (a subframe, or a page script
// posting to the channel directly): it never reaches the permission set and is refused.
gboolean PageEnvironment::on_command(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  const auto& env = *static_cast<PageEnvironment*>(self);
  guarded(
      "a page command",
      [&] {
        const std::string command = text_property(message, "cmd");
        if (text_property(message, "token") != env.token_) {
          webkit_script_message_reply_return_error_message(reply, config::refusal(command).c_str());
          return;
        }
        webkit_script_message_reply_return_error_message(reply, config::refusal(command).c_str());
      },
      [reply] { webkit_script_message_reply_return_error_message(reply, kRefused); });
  return TRUE;
}

}  // namespace zembu::platform::linux_gtk
