// The main window and its web view, as the rest of the program sees them. The platform
// backend (GTK 3 with WebKit2GTK 4.1, or GTK 4 with WebKitGTK 6.0, on Linux) implements
// this; nothing above it includes a toolkit header.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zembu::platform {

// A non-owning handle on the web view of a window, valid during the hook call that got it.
// Copying it is cheap; it keeps the view alive while a copy exists.
class Page {
 public:
  Page() = default;
  explicit Page(void* view);  // the backend's web view object

  // Hands `script` to the page for evaluation, without waiting for its result.
  Result<void> evaluate(std::string_view script) const;
  // Whether the window that holds the view has the keyboard focus; none when unknown.
  std::optional<bool> focused() const;

 private:
  std::shared_ptr<void> view_;  // holds a reference on the view
};

// The hooks through which the program governs the page. All are called on the main thread.
struct WindowHooks {
  // A navigation the view is about to perform, in any frame; true allows it.
  std::function<bool(std::string_view uri)> navigation;
  // A request for a new window ("about:blank" when it names no address). It is always
  // refused: the backend never creates a window.
  std::function<void(std::string_view uri)> new_window;
  // A document the view does not show (a data: document), dropped at its response.
  std::function<void(std::string_view uri)> document_dropped;
  // Where a download with this suggested file name goes (a file path).
  std::function<std::filesystem::path(std::string_view suggested)> destination;
  // A download the view is about to write to `destination`; false cancels it.
  std::function<bool(Page, std::string_view uri, const std::filesystem::path& destination)>
      download_requested;
  // A download that ended, reported once: `success` false when it failed or was cancelled.
  std::function<void(Page, std::string_view uri, std::optional<std::filesystem::path> path,
                     bool success)>
      download_finished;
  // A refusal the page caused, to write as a line: `text` with two "{}", filled with
  // `value` (a path the page may have chosen) and `why`. The window cuts, filters and
  // rate-limits it as its other refusal lines.
  std::function<void(std::string_view text, std::string_view value, std::string_view why)> refused;
};

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string url;     // loaded at once
  std::string origin;  // the serialized web origin: only its documents get the page scripts
  WindowHooks hooks;
};

// Builds the window and its web view, shows it and starts loading `spec.url`. The window
// owns the hooks; it goes when the user closes it.
Result<void> open_window(WindowSpec spec);

}  // namespace zembu::platform
