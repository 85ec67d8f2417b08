// Hands things to the desktop: runs the open command, and shows a file in the file manager.
// Both may be called from any thread. They return at once; the work runs on the main loop
// (the process's default main context), which the window shell runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zembu::platform {

// Called on the main loop once a run of a command is over: nothing when it exited with
// success, else the error text (the system's text when the program could not start, or one
// that names the command, its arguments and how it ended).
using Ran = std::function<void(const Result<void>& outcome)>;

// Runs `program` with `args` as they are (no shell), with standard input, output and error on
// the null device, and waits for it without blocking the loop.
void run(std::string program, std::vector<std::string> args, Ran done);

// Shows the file at the canonical path `path` selected in the session's file manager
// (org.freedesktop.FileManager1). When no file manager answers in time, opens the file's
// folder with `open_command`. No failure is reported.
void show_file(std::string open_command, const std::filesystem::path& path);

}  // namespace zembu::platform
