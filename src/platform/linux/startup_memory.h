// The memory the app process used during start-up and freed again.
#pragma once

namespace zembu::platform::linux_desktop {

// Gives back to the system, once the event loop is idle, the memory that start-up used and
// freed (GTK's, fontconfig's and the GL driver's set-up). Call when the first page has loaded.
void release_startup_memory();

}  // namespace zembu::platform::linux_desktop
