// The refusal lines: the first at once, then one summary a window while more come, and
// values cut to about 2 KiB. The timer is driven by hand.
#include "handoff/lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zembu {
namespace {

constexpr std::string_view kLine = "Could not open {} in the browser: {}";

// Lines whose window ends when the test says so.
struct Driven {
  std::vector<std::function<void()>> due;  // the timers set, in order
  std::shared_ptr<Lines> lines =
      std::make_shared<Lines>([this](std::chrono::milliseconds delay, std::function<void()> job) {
        EXPECT_EQ(delay, Lines::kWindow);
        due.push_back(std::move(job));
      });

  // Ends the window that runs now; the number of windows still running afterwards.
  std::size_t end_window() {
    EXPECT_EQ(due.size(), 1u);
    auto job = std::move(due.front());
    due.erase(due.begin());
    job();
    return due.size();
  }
};

std::string written(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

TEST(Lines, AStormWritesItsFirstLineAndThenOneSummaryAWindow) {
  Driven d;
  EXPECT_EQ(written([&] {
              for (int i = 0; i < 1000; ++i)
                d.lines->write(kLine, "file:///" + std::to_string(i), "no");
            }),
            "Could not open file:///0 in the browser: no\n");
  EXPECT_EQ(written([&] { EXPECT_EQ(d.end_window(), 1u); }), "... and 999 more\n");
  // The storm goes on in the next window: it is summed up again.
  EXPECT_EQ(written([&] {
              for (int i = 0; i < 5; ++i) d.lines->write(kLine, "file:///x", "no");
            }),
            "");
  EXPECT_EQ(written([&] { EXPECT_EQ(d.end_window(), 1u); }), "... and 5 more\n");
  // A window without lines ends it: the next line is written whole, at once.
  EXPECT_EQ(written([&] { EXPECT_EQ(d.end_window(), 0u); }), "");
  EXPECT_EQ(written([&] { d.lines->write(kLine, "file:///later", "no"); }),
            "Could not open file:///later in the browser: no\n");
}

TEST(Lines, ALoneLineHasNoSummary) {
  Driven d;
  EXPECT_EQ(written([&] { d.lines->write(kLine, "mailto:a@b", "exit 1"); }),
            "Could not open mailto:a@b in the browser: exit 1\n");
  EXPECT_EQ(written([&] { EXPECT_EQ(d.end_window(), 0u); }), "");
}

TEST(Lines, ValuesAreCutToAbout2KiBAtACharacterBoundary) {
  struct Case {
    std::string value, shown;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 1500; ++i) accents += e_acute;
  const Case cases[] = {
      {std::string(2048, 'a'), std::string(2048, 'a')},
      {std::string(2049, 'a'), std::string(2048, 'a') + "..."},
      {"data:," + std::string(3 * 1024 * 1024, 'a'), "data:," + std::string(2042, 'a') + "..."},
      {accents, accents.substr(0, 2048) + "..."},
      {"x" + accents, "x" + accents.substr(0, 2046) + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(shortened(c.value), c.shown);

  Driven d;
  EXPECT_EQ(
      written([&] { d.lines->write(kLine, cases[2].value, std::string(5000, 'e')); }),
      "Could not open " + cases[2].shown + " in the browser: " + std::string(2048, 'e') + "...\n");
}

}  // namespace
}  // namespace zembu
