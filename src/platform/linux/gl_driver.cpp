#include "platform/linux/gl_driver.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <optional>
#include <system_error>
#include <thread>

namespace zembu::platform::linux_desktop {
namespace {

struct Loading {
  std::thread thread;
  EGLDisplay display = EGL_NO_DISPLAY;  // written by the thread, read once it has ended
};

std::optional<Loading>& loading() {
  static std::optional<Loading> state;
  return state;
}

// A display that needs no window system (EGL_MESA_platform_surfaceless): it loads the same
// driver as WebKit's display of the X or Wayland server, without a connection of its own.
EGLDisplay open_display() {
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!extensions) return EGL_NO_DISPLAY;
  EGLDisplay display =
      eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  if (!eglInitialize(display, nullptr, nullptr)) return EGL_NO_DISPLAY;
  return display;
}

}  // namespace

void start_loading_gl_driver() {
  std::optional<Loading>& state = loading();
  if (state) return;
  state.emplace();
  try {
    state->thread = std::thread([display = &state->display] { *display = open_display(); });
  } catch (const std::system_error&) {
    state.reset();  // no thread: WebKit loads the driver itself, as it would
  }
}

void finish_loading_gl_driver() {
  std::optional<Loading>& state = loading();
  if (!state) return;
  state->thread.join();
  if (state->display != EGL_NO_DISPLAY) eglTerminate(state->display);
  state.reset();
}

}  // namespace zembu::platform::linux_desktop
