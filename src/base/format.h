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

// The system's text for the error number `error`, with the number:
// "No such file or directory (os error 2)".
std::string os_error(int error);

}  // namespace zembu
