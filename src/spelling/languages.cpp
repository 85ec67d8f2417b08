/*
 * Turns locale names into dictionary names in one pass, keeping the caller's order of preference.
 * Each name is stripped, filtered and checked for repeats before has_dictionary is asked, so that
 * callback runs at most once per name.
 */
#include "spelling/languages.h"

#include <algorithm>

namespace zembu::spelling {
namespace {

constexpr std::string_view kNotLanguages[] = {"C", "POSIX"};

// "de_CH.UTF-8@euro" -> "de_CH".
std::string_view dictionary_name(std::string_view locale) {
  return locale.substr(0, locale.find_first_of(".@"));
}

bool country_of(std::string_view kept, std::string_view language) {
  // The size test comes first so that the index below stays in range; "de" matches "de_CH" but not
  // "den_XX".
  return kept.size() > language.size() && kept.substr(0, language.size()) == language &&
         kept[language.size()] == '_';
}

}  // namespace

std::vector<std::string> languages(const std::vector<std::string>& locale_names,
                                   const std::function<bool(std::string_view)>& has_dictionary) {
  std::vector<std::string> kept;
  // Views into locale_names; names without a dictionary are remembered too.
  std::vector<std::string_view> seen;
  for (const std::string& locale : locale_names) {
    const std::string_view name = dictionary_name(locale);
    if (name.empty() || std::ranges::find(kNotLanguages, name) != std::end(kNotLanguages)) {
      continue;
    }
    if (std::ranges::find(seen, name) != seen.end()) continue;
    seen.push_back(name);
    const bool bare = name.find('_') == std::string_view::npos;
    // Looks at kept, not seen: a "de_CH" without a dictionary does not suppress "de".
    if (bare &&
        std::ranges::any_of(kept, [&](const std::string& k) { return country_of(k, name); })) {
      continue;
    }
    if (has_dictionary(name)) kept.emplace_back(name);
  }
  if (kept.empty()) kept.emplace_back(kDefaultLanguage);
  return kept;
}

}  // namespace zembu::spelling
