// Fills the "{}" slots of a fixed text, in order, and writes failure lines.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zembu {

// Replaces each "{}" in `text` by the next argument; extra slots stay empty.
std::string fill(std::string_view text, std::initializer_list<std::string_view> args);

// Writes one line to standard error: `text` filled with `args`, then a line end.
void report(std::string_view text, std::initializer_list<std::string_view> args);

// `text` made safe to write as one line on a terminal: control characters (C0, DEL, and the
// C1 ones written in UTF-8) and bytes that are not UTF-8 become "\xHH", one escape per
// byte. Everything else, backslashes included, is kept, so ordinary texts are unchanged.
std::string one_line(std::string_view text);

// The system's text for the error number `error`, with the number:
// "No such file or directory (os error 2)".
std::string os_error(int error);

}  // namespace zembu
