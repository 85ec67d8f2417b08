// The update task: checks the update endpoints once per launch and installs a newer
// release. Failures are one line on standard error; the application runs on.
#pragma once

#include "update/config.h"

namespace zembu::update {

// Starts the update task with the checked updater block and returns at once.
void start(UpdaterConfig config);

}  // namespace zembu::update
