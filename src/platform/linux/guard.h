// Keeps exceptions inside the callbacks that GLib, GTK and WebKit call from the main loop:
// a failure (an exception, running out of memory) is one line on standard error and the
// callback answers with its refusal, so no such failure can end the process.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "base/format.h"

namespace zembu::platform::linux_desktop {

// "{}" is what the callback was handling, then the error's text.
inline constexpr std::string_view kCallbackFailed = "Could not handle {}: {}";
inline constexpr std::string_view kUnknownError = "an unknown error";

inline void report_failure(std::string_view what, std::string_view error) noexcept {
  try {
    report(kCallbackFailed, {what, error});
  } catch (...) {
  }
}

// Runs `body` and gives what it returns; when it throws, reports it and gives what
// `refuse` returns (refusing what the callback was asked).
template <class Body, class Refuse>
auto guarded(std::string_view what, Body&& body, Refuse&& refuse) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    report_failure(what, e.what());
  } catch (...) {
    report_failure(what, kUnknownError);
  }
  return refuse();
}

// The same for a callback that answers nothing.
template <class Body>
void guarded(std::string_view what, Body&& body) noexcept {
  guarded(what, std::forward<Body>(body), [] {});
}

}  // namespace zembu::platform::linux_desktop
