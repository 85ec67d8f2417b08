// The hand-off's fixed texts, defined once. Lines written to standard error are built from
// these formats, "{}" standing for the value or error text.
#pragma once

#include <string_view>

namespace zembu::handoff::texts {

// Failures of a hand-off to the system: one line each on standard error.
inline constexpr std::string_view kCouldNotOpen = "Could not open {} in the browser: {}";
inline constexpr std::string_view kCouldNotShow = "Could not show {}: {}";

// Their error text when the hand-off limit refuses.
inline constexpr std::string_view kTooManyHandoffs = "too many hand-offs at once";

// After a window of refusal lines held back: how many there were.
inline constexpr std::string_view kMoreLines = "... and {} more";
// The end of a value cut short in a line.
inline constexpr std::string_view kCut = "...";

}  // namespace zembu::handoff::texts
