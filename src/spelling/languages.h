// The languages the page's text fields are spell-checked in: the user's, as the locale
// names them, for which a dictionary is installed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zembu::spelling {

// Used when none of the user's languages has a dictionary.
inline constexpr std::string_view kDefaultLanguage = "en_US";

// The dictionary names ("de_CH", "en_US") for the user's locale names, most preferred
// first, as GLib lists them ("de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"): the encoding
// and modifier dropped, "C" and "POSIX" left out, each name once, and a bare language
// ("de") only when no dictionary of one of its countries came before. Only names for which
// `has_dictionary` is true are kept; when none is, kDefaultLanguage.
std::vector<std::string> languages(const std::vector<std::string>& locale_names,
                                   const std::function<bool(std::string_view)>& has_dictionary);

}  // namespace zembu::spelling
