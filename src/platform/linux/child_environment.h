// The environment of the programs the app starts. WebKit's web and network processes take
// the app's environment as they start; the app adds to it what they alone run with (the
// allocator's settings below) once its own process is running, so that the app process keeps
// the user's settings. Every other program the app starts (the open command, the app again
// after an update) gets the environment the app was started with, without those additions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembu::platform::linux_desktop {

// The variable that holds glibc's allocator settings.
inline constexpr std::string_view kTunablesVariable = "GLIBC_TUNABLES";

// WebKit's processes allocate through glibc the decoded images and the buffers their pages
// draw into, megabytes each. By default glibc moves its threshold for a block of its own
// mapping up to the largest block freed so far, so such buffers then come from the heap and
// stay there once freed (a web process held 25 MiB of free heap after five minutes of use).
// A fixed threshold maps each block of at least this size apart and unmaps it when freed.
inline constexpr std::string_view kWebKitTunables = "glibc.malloc.mmap_threshold=524288";

// The allocator settings WebKit's processes get, given the user's own (the variable's value
// or null): nullopt when the user has set any, which are theirs to keep.
std::optional<std::string> webkit_tunables(const char* users);

// `environment` (NAME=VALUE entries) without the variables named in `added`.
std::vector<std::string> without(const std::vector<std::string>& environment,
                                 const std::vector<std::string>& added);

// Adds the settings above to this process's environment, for the WebKit processes it starts
// later. Call once, at start, before any thread does.
void add_webkit_environment();

// What add_webkit_environment added (names), for the programs that must not get it.
const std::vector<std::string>& added_variables();

// The environment for another program: this process's, without those additions.
std::vector<std::string> user_environment();

}  // namespace zembu::platform::linux_desktop
