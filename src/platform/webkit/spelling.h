// Spell checking of what the user types in the page, in the user's languages.
#pragma once

#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

// Turns WebKit's spell checking on in the languages of the user's locale that have an
// installed dictionary (enchant's), or in American English.
void check_spelling(WebKitWebContext* context);

}  // namespace zembu::platform::linux_desktop
