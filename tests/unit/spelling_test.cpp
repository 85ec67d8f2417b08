// The languages of spell checking, from the locale's names and the installed dictionaries.
#include "spelling/languages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zembu::spelling {
namespace {

// Runs the choice of spelling languages over made-up locales and dictionary sets, so the result
// does not depend on what the machine has installed. languages() takes the locale's names in the
// user's order and asks a callback whether each has a dictionary. The callback answers from the
// case's set and also records the names it was asked for.
struct Case {
  const char* name;
  std::vector<std::string> locale;  // as g_get_language_names lists them
  std::set<std::string> dictionaries;
  std::vector<std::string> languages;
};

// Encodings and modifiers are cut off before the lookup, so en_US.UTF-8 and en_US are the same
// name. A bare language counts only if none of its countries was found: de_AT gives de, but en
// after en_GB is left out.
const Case kCases[] = {
    {"the usual locale", {"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US"}, {"en_US"}},
    {"a locale without a dictionary falls back to American English",
     {"fi_FI.UTF-8", "fi_FI", "fi.UTF-8", "fi", "C"},
     {"en_US"},
     {"en_US"}},
    {"C alone", {"C"}, {"en_US"}, {"en_US"}},
    {"nothing at all", {}, {}, {"en_US"}},
    {"the default even with no dictionary installed", {"de_DE", "C"}, {}, {"en_US"}},
    {"several languages, in the user's order",
     {"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "fr_FR.UTF-8", "fr_FR", "fr", "C"},
     {"de_CH", "fr_FR", "en_US"},
     {"de_CH", "fr_FR"}},
    {"a language's own dictionary when its country has none",
     {"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"},
     {"de", "de_DE"},
     {"de"}},
    {"no bare language after one of its countries",
     {"en_GB.UTF-8", "en_GB", "en.UTF-8", "en", "C"},
     {"en_GB", "en"},
     {"en_GB"}},
    {"a modifier is dropped",
     {"ca_ES@valencia", "ca_ES", "ca@valencia", "ca"},
     {"ca_ES"},
     {"ca_ES"}},
    {"POSIX is no language", {"POSIX"}, {"POSIX", "en_US"}, {"en_US"}},
};

TEST(Languages, KeepsTheUsersLanguagesThatHaveADictionary) {
  for (const Case& c : kCases) {
    std::vector<std::string> asked;
    // Keeps repeats in the list, so that a name asked for twice makes the list longer than the set
    // built from it.
    const auto has = [&](std::string_view name) {
      asked.emplace_back(name);
      return c.dictionaries.count(std::string(name)) > 0;
    };
    EXPECT_EQ(languages(c.locale, has), c.languages) << c.name;
    // Each name is looked up once.
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size()) << c.name;
  }
}

}  // namespace
}  // namespace zembu::spelling
