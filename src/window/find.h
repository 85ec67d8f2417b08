// The find bar's count: which match is selected, of how many, as "N of M".
#pragma once

#include <string>

namespace zembu::window {

struct FindCount {
  unsigned current = 0;  // 1-based; 0 when nothing is selected
  unsigned total = 0;
};

// A new search text found `total` matches: the first is selected.
FindCount found(unsigned total);
// The next match, after the last the first; the previous, before the first the last.
FindCount next(FindCount count);
FindCount previous(FindCount count);
// "2 of 5"; "No matches" when there is none.
std::string label(FindCount count);

}  // namespace zembu::window
