#include "window/zoom.h"

#include <algorithm>
#include <iterator>

namespace zembu::window {
namespace {

constexpr double kSteps[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels closer than this are the same step (WebKit keeps the level as a double).
constexpr double kSlack = 0.001;

}  // namespace

double zoom_in(double level) {
  const auto* next = std::find_if(std::begin(kSteps), std::end(kSteps),
                                  [level](double step) { return step > level + kSlack; });
  return next == std::end(kSteps) ? kSteps[std::size(kSteps) - 1] : *next;
}

double zoom_out(double level) {
  const auto next = std::find_if(std::rbegin(kSteps), std::rend(kSteps),
                                 [level](double step) { return step < level - kSlack; });
  return next == std::rend(kSteps) ? kSteps[0] : *next;
}

}  // namespace zembu::window
