#include "platform/webkit/page_environment.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "page_environment/link.h"
#include "page_environment/scripts.h"
#include "platform/linux/guard.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kChannel = "zembu";
// The answer to a message that is not one the window's script sends.
constexpr const char* kRefused = "Command not allowed by ACL";

// The scripts go into every document of the top frame (WebKit's allow-list cannot match a
// blob: document of the origin, nor name a port); the bootstrap checks the whole origin
// before it offers the channel, and the others need the channel, so a document of any
// other origin never gets the channel or the replacements.
void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The message's property `name`, or none.
Ref<JSCValue> property(JSCValue* message, const char* name) {
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, name)) return {};
  return Ref<JSCValue>::take(jsc_value_object_get_property(message, name));
}

std::string text(JSCValue* value) {
  GText text(jsc_value_to_string(value));
  return text ? std::string(text.get()) : std::string();
}

// The address a focus report names, checked; none for null and for anything else.
std::optional<std::string> reported_link(JSCValue* link) {
  if (!jsc_value_is_string(link)) return std::nullopt;
  return page_environment::link_address(text(link));
}

// The answers to a batch of command names: the refusal of each, since the permission set is
// empty; none when the batch is not a list of at most kBatch names of at most kMaxCommand
// characters.
std::optional<std::vector<std::string>> answers(JSCValue* commands) {
  if (!jsc_value_is_array(commands)) return std::nullopt;
  Ref<JSCValue> length = Ref<JSCValue>::take(jsc_value_object_get_property(commands, "length"));
  if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
  const double count = jsc_value_to_double(length.get());
  if (!(count >= 0 && count <= page_environment::kBatch)) return std::nullopt;
  std::vector<std::string> refusals;
  for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
    Ref<JSCValue> name = Ref<JSCValue>::take(jsc_value_object_get_property_at_index(commands, i));
    if (!name || !jsc_value_is_string(name.get())) return std::nullopt;
    std::string command = text(name.get());
    // Characters in the page, bytes here: a character is at most 3 bytes of UTF-8.
    if (command.size() > 3 * page_environment::kMaxCommand) return std::nullopt;
    refusals.push_back(config::refusal(command));
  }
  return refusals;
}

}  // namespace

void add_window_script(WebKitUserContentManager* manager, const std::string& source,
                       WebKitUserContentInjectedFrames frames) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      std::string(page_environment::kWindowWorld).c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

PageEnvironment::PageEnvironment(std::string_view origin)
    : manager_(Ref<WebKitUserContentManager>::take(webkit_user_content_manager_new())) {
  for (const std::string& source : page_environment::scripts(origin)) {
    add_script(manager_.get(), source);
  }
  add_window_script(manager_.get(), page_environment::channel_script(origin),
                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  add_window_script(manager_.get(), std::string(page_environment::kWindowScript),
                    WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager_.get(), kChannel, std::string(page_environment::kWindowWorld).c_str());
  command_ = Connection(manager_.get(), "script-message-with-reply-received::zembu",
                        G_CALLBACK(on_command), this);
}

// Only the window's own script posts here (the page's world has no handler): a batch of
// commands, each refused since the permission set is empty, or a focus report. Every
// message is answered, whatever it holds, so WebKit keeps no reply waiting.
gboolean PageEnvironment::on_command(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  const auto& env = *static_cast<PageEnvironment*>(self);
  guarded(
      "a page command",
      [&] {
        JSCContext* context = jsc_value_get_context(message);
        if (Ref<JSCValue> link = property(message, "link")) {
          if (env.focused_link_) env.focused_link_(reported_link(link.get()));
          Ref<JSCValue> none = Ref<JSCValue>::take(jsc_value_new_null(context));
          webkit_script_message_reply_return_value(reply, none.get());
          return;
        }
        Ref<JSCValue> commands = property(message, "commands");
        std::optional<std::vector<std::string>> refusals =
            commands ? answers(commands.get()) : std::nullopt;
        if (!refusals) {
          webkit_script_message_reply_return_error_message(reply, kRefused);
          return;
        }
        std::vector<const char*> texts;
        for (const std::string& refusal : *refusals) texts.push_back(refusal.c_str());
        texts.push_back(nullptr);
        Ref<JSCValue> list = Ref<JSCValue>::take(
            jsc_value_new_array_from_strv(context, const_cast<const char* const*>(texts.data())));
        webkit_script_message_reply_return_value(reply, list.get());
      },
      [reply] { webkit_script_message_reply_return_error_message(reply, kRefused); });
  return TRUE;
}

}  // namespace zembu::platform::linux_desktop
