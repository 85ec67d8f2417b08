#include "platform/webkit/page_environment.h"

#include <memory>
#include <string_view>
#include <vector>

#include "base/random.h"
#include "config/config.h"
#include "page_environment/link.h"
#include "page_environment/scripts.h"
#include "platform/linux/guard.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kChannel = "zembu";
// The refusal when the command itself could not be read.
constexpr const char* kRefused = "Command not allowed by ACL";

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
  GText text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

// Whether a message has this property: the focus report has "link", which no command has.
bool has_property(JSCValue* message, const char* name) {
  return jsc_value_is_object(message) && jsc_value_object_has_property(message, name);
}

// The address a focus report names, checked; none for null and for anything else.
std::optional<std::string> reported_link(JSCValue* message) {
  Ref<JSCValue> value = Ref<JSCValue>::take(jsc_value_object_get_property(message, "link"));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GText text(jsc_value_to_string(value.get()));
  return text ? page_environment::link_address(text.get()) : std::nullopt;
}

}  // namespace

PageEnvironment::PageEnvironment(std::string_view origin)
    : token_(random::token()),
      manager_(Ref<WebKitUserContentManager>::take(webkit_user_content_manager_new())) {
  for (const std::string& source : page_environment::scripts(token_, origin)) {
    add_script(manager_.get(), source);
  }
  WebKitUserScript* window_script = webkit_user_script_new_for_world(
      std::string(page_environment::kWindowScript).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      std::string(page_environment::kWindowWorld).c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_.get(), window_script);
  webkit_user_script_unref(window_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), kChannel,
                                                                         nullptr);
  command_ = Connection(manager_.get(), "script-message-with-reply-received::zembu",
                        G_CALLBACK(on_command), this);
}

// The permission set is empty, so every command is refused. A message without the token
// did not come from the bootstrap in this view's top frame (a subframe, or a page script
// posting to the channel directly): it never reaches the permission set, nor the status,
// and is refused.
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
        if (has_property(message, "link")) {
          if (env.focused_link_) env.focused_link_(reported_link(message));
          Ref<JSCValue> none =
              Ref<JSCValue>::take(jsc_value_new_null(jsc_value_get_context(message)));
          webkit_script_message_reply_return_value(reply, none.get());
          return;
        }
        webkit_script_message_reply_return_error_message(reply, config::refusal(command).c_str());
      },
      [reply] { webkit_script_message_reply_return_error_message(reply, kRefused); });
  return TRUE;
}

}  // namespace zembu::platform::linux_desktop
