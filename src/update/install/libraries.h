// Whether the programs of a freshly extracted bundle can start on this computer: every shared
// library they need must resolve here, as the dynamic loader itself resolves it. A release
// built on a newer system would otherwise install, and the relaunched app would die with
// "error while loading shared libraries", leaving the user without an app.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zembu::update {

// Checks each program in the folder `bundle` (the record's `paths`, relative to it): a regular
// executable ELF file for this machine that names a program interpreter. For each, that
// interpreter must exist, and this program's own loader, in its list mode (it maps the
// libraries and runs no code of them), must resolve every library the program needs. Fails
// with one line that names the program and the missing library.
Result<void> check_libraries(const std::filesystem::path& bundle,
                             std::span<const std::string> paths);

// What the loader's output in list mode says is missing, if anything: the library of
// "...: error while loading shared libraries: NAME: ..." or of "NAME => not found", or
// "NAME version V" for "NAME: version `V' not found (required by ...)".
std::optional<std::string> missing_library(std::string_view loader_output);

}  // namespace zembu::update
