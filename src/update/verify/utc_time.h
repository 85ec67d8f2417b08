// Points in time as RFC 3339 texts ("2027-03-01T00:00:00Z"): the expiry time a signature's
// trusted comment may carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zembu::update {

// Seconds since 1970-01-01T00:00:00Z.
using UnixTime = std::int64_t;

// Reads an RFC 3339 date and time with a time zone ("Z" or "+HH:MM"/"-HH:MM"), fractions of a
// second dropped. Nothing for any other text, and for a date that does not exist.
std::optional<UnixTime> parse_utc_time(std::string_view text);

// "2027-03-01T00:00:00Z"
std::string format_utc_time(UnixTime time);

// The current time.
UnixTime now();

}  // namespace zembu::update
