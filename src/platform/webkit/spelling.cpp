/*
 * Matches the locale's language names against enchant's dictionaries and hands the resulting list
 * to WebKit's web context.
 */
#include "platform/webkit/spelling.h"

#include <enchant.h>

#include <memory>
#include <string>
#include <vector>

#include "spelling/languages.h"

namespace zembu::platform::linux_desktop {

void check_spelling(WebKitWebContext* context) {
  std::vector<std::string> locale;
  for (const char* const* name = g_get_language_names(); name && *name; ++name) {
    locale.emplace_back(*name);
  }
  // Without a broker the lookup below answers false for each name.
  std::unique_ptr<EnchantBroker, decltype(&enchant_broker_free)> broker(enchant_broker_init(),
                                                                        enchant_broker_free);
  const std::vector<std::string> languages =
      spelling::languages(locale, [&broker](std::string_view name) {
        // The copy supplies the terminating null that enchant needs and a string_view does not
        // promise.
        const std::string tag(name);
        return broker && enchant_broker_dict_exists(broker.get(), tag.c_str()) != 0;
      });
  std::vector<const char*> list;
  // These pointers borrow from `languages`, which must stay unchanged until WebKit has the list; a
  // null marks its end.
  for (const std::string& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace zembu::platform::linux_desktop
