// Making a text from elsewhere safe to write as one line on a terminal.
#include "base/format.h"

#include <gtest/gtest.h>

namespace zembu {
namespace {

TEST(Format, OneLineEscapesControlsAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view line;
  };
  using namespace std::string_view_literals;
  // An empty expected line means the text must come back unchanged. Escaping works byte by byte:
  // U+009B is C2 9B in UTF-8 and becomes \xc2\x9b, while U+00A0, just past the control range, is
  // kept. The case with a NUL needs the sv suffix, because a view made from a plain literal would
  // stop there.
  const Case kCases[] = {
      {"ordinary text", "invalid value for `version`: 0.2: unexpected end", ""},
      {"backslash and quotes", R"(a\b "c" {})", ""},
      {"UTF-8", "Zembu \u00e9t\u00e9 \u2014 \U0001f600", ""},
      {"line breaks", "0.2.0\nCould not update Zembu: fine\r",
       R"(0.2.0\x0aCould not update Zembu: fine\x0d)"},
      {"terminal sequence", "\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\x07)"},
      {"tab, NUL and DEL", "a\tb\0c\x7f"sv, R"(a\x09b\x00c\x7f)"},
      {"C1 controls in UTF-8 (CSI, NEL)", "a\u009b2Jb\u0085", R"(a\xc2\x9b2Jb\xc2\x85)"},
      {"first character past C1 is kept", "\u00a0", ""},
      {"bytes that are not UTF-8",
       "a\x9b"
       "b\xff\xc3",
       R"(a\x9bb\xff\xc3)"},
      {"overlong and surrogate forms", "\xc0\x8a\xed\xa0\x80", R"(\xc0\x8a\xed\xa0\x80)"},
  };
  for (const Case& c : kCases) {
    // Falls back to the input, so the unchanged cases need not repeat their text.
    std::string_view expected = c.line.empty() ? c.text : c.line;
    EXPECT_EQ(one_line(c.text), expected) << c.name;
  }
}

}  // namespace
}  // namespace zembu
