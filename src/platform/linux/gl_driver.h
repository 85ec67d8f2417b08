// The GL driver, loaded ahead of WebKit. WebKit opens an EGL display in the app process as
// the first web view's settings are made (to probe how the web process's frames reach the
// window) and again as the web process is launched; the first opening loads the GL driver
// (Mesa's, with LLVM: on a machine without a GPU its software rasteriser), which is most of
// the time the web view takes to make (tens of milliseconds, nearly all the loader mapping
// and relocating the driver's libraries). A thread of its own opens a display of EGL's own
// while the toolkit starts and the application registers on the session bus, so that
// WebKit then finds the driver loaded. It costs nothing WebKit would not load anyway: the
// display is closed again once WebKit has its own, and the driver stays for WebKit.
#pragma once

namespace zembu::platform::linux_desktop {

// Starts loading the GL driver on a thread of its own. Call once, at start.
void start_loading_gl_driver();

// Waits for that thread and closes its display: call once WebKit has opened its own (the
// first web view is made). Nothing when the loading was not started.
void finish_loading_gl_driver();

}  // namespace zembu::platform::linux_desktop
