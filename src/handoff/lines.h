// The refusal lines the page can cause (refused hand-offs and addresses): a page that
// refuses a thousand addresses at once must not write a thousand lines, nor megabytes of
// addresses. The first line is written at once; lines that follow within a window are
// held back and counted, and when the window ends one line says how many ("... and 12
// more"), while a storm lasts once a window. Every value in a line is cut to about 2 KiB.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zembu {

// Values longer than this (in bytes) are cut, at a UTF-8 boundary, and end in "...".
inline constexpr std::size_t kMaxShownBytes = 2048;
// `value` as a line shows it.
std::string shortened(std::string_view value);

class Lines : public std::enable_shared_from_this<Lines> {
 public:
  static constexpr std::chrono::milliseconds kWindow{2000};
  // Runs a job once, after a delay, on the thread that writes the lines (the main loop's).
  using Later = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  explicit Lines(Later later) : later_(std::move(later)) {}

  // Writes `text` filled with `value` and `error` (each shortened) as one line, or holds it
  // back.
  void write(std::string_view text, std::string_view value, std::string_view error);

 private:
  void window_ended();

  Later later_;
  std::mutex lock_;
  bool open_ = false;     // a window is running: lines are held back
  std::size_t held_ = 0;  // lines held back in this window
};

}  // namespace zembu
