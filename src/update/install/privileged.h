// The replacement with administrator rights: one shell command, run as root through
// pkexec, that swaps the staging folder and the app bundle with the swap helper, or moves
// them when the swap is not possible.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zembu::update {

// `text` in single quotes for the POSIX shell, every ' written as '\''. The exact bytes
// are kept, also those that are not UTF-8: the shell must act on the real path.
std::string shell_quote(std::string_view text);

// The command: runs `helper STAGING BUNDLE`; on "swapped" removes the staging folder (it
// holds the previous app); on "failed" moves the bundle to `backup`, the staging folder to
// the bundle path (moving the backup back and failing when that second move fails), then
// removes the backup; on any other output fails with status 1. A failure of the first
// move ends the command with its status.
std::string privileged_command(const std::filesystem::path& helper,
                               const std::filesystem::path& staging,
                               const std::filesystem::path& bundle,
                               const std::filesystem::path& backup);

// Runs `pkexec /bin/sh -c COMMAND` (standard input from /dev/null) and waits for it.
// Succeeds only on status 0; otherwise fails with "Failed to move the new app into place".
Result<void> run_privileged(const std::string& pkexec, const std::string& command);

}  // namespace zembu::update
