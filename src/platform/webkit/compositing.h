// Whether WebKit composites the page. With a GPU it does, as WebKit chooses. Without one (a
// virtual machine, a remote or virtual X server) compositing would run GL on the CPU through
// Mesa's software renderer, which costs CPU and memory for nothing: there WebKit draws the
// page without compositing (hardware acceleration policy "never") until the page first shows
// an element full screen (a video, most often): WebKit draws that element only through its
// compositor, and without it the screen stays black. From then on the view composites.
#pragma once

#include "toolkit/webkit.h"

namespace zembu::platform::linux_desktop {

// Sets `view`'s policy for a machine with or without a GPU; call it before the first load.
void choose_compositing(WebKitWebView* view, bool gpu);

}  // namespace zembu::platform::linux_desktop
