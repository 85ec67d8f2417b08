/*
 * Works out find positions as plain values: nothing is stored here, so the caller must keep the
 * count each step returns.
 */
#include "window/find.h"

namespace zembu::window {
namespace {
constexpr const char* kNoMatches = "No matches";
}  // namespace

FindCount found(unsigned total) {
  return {total == 0 ? 0u : 1u, total};
}

FindCount next(FindCount count) {
  if (count.total == 0) return {};
  return {count.current >= count.total ? 1 : count.current + 1, count.total};
}

FindCount previous(FindCount count) {
  if (count.total == 0) return {};
  // Testing `<= 1` also sends an unselected 0 to the last match; subtracting would wrap the
  // unsigned value.
  return {count.current <= 1 ? count.total : count.current - 1, count.total};
}

std::string label(FindCount count) {
  if (count.total == 0) return kNoMatches;
  return std::to_string(count.current) + " of " + std::to_string(count.total);
}

}  // namespace zembu::window
