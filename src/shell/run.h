// The program's start: parses the web origin URL, builds the configuration and runs the
// application until it quits.
#pragma once

namespace zembu {

// Returns the exit status: 0 after a normal quit, 101 after a start-up failure.
int run();

}  // namespace zembu
