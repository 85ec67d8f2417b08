/*
 * Converts between RFC 3339 text and seconds since 1970 with integer arithmetic, and reads the
 * system clock. Parsing moves one cursor, `at`, through the text: digits and expect advance it
 * past what they matched, or fail and leave it where it was, so the first mismatch ends the parse
 * with no value. Field ranges are checked before the date becomes a day count. Formatting runs the
 * same day arithmetic backwards, with years starting in March so that the leap day falls at the
 * end.
 */
#include "update/verify/utc_time.h"

#include <chrono>
#include <cstdio>

namespace zembu::update {
namespace {

constexpr UnixTime kSecondsPerDay = 86400;

// Reads exactly `count` digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, std::string_view choices) {
  if (at >= text.size() || choices.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table directly.
int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
UnixTime days_from_civil(int year, int month, int day) {
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives (-1 - 399) / 400 = -1, not 0.
  const UnixTime era = (year >= 0 ? year : year - 399) / 400;
  const UnixTime year_of_era = year - era * 400;
  // Months count from March = 0, so 1 March is day 0 and 1 January is (153 * 10 + 2) / 5 = day 306
  // of the year that began the previous March.
  const UnixTime day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const UnixTime day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<UnixTime> parse_utc_time(std::string_view text) {
  std::size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, "-")) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !expect(text, at, "-")) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || !expect(text, at, "Tt")) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ":")) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ":")) return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  // The month test has to stand before days_in_month, which short-circuiting then keeps from being
  // called with a month outside its table.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  if (at < text.size() && text[at] == '.') {
    // `start` marks the first place after the point, so a point with no digit behind it can be
    // told apart and rejected.
    std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  UnixTime offset = 0;
  if (!expect(text, at, "Zz")) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    auto hours = digits(text, at, 2);
    if (!hours || !expect(text, at, ":")) return std::nullopt;
    auto minutes = digits(text, at, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // The sign applies to hours and minutes together, so "-00:30" gives -1800 although its hour is
    // zero.
    offset = sign * (*hours * 3600 + *minutes * 60);
  }
  if (at != text.size()) return std::nullopt;
  // A leap second counts as the last second of its minute.
  const int seconds = *second == 60 ? 59 : *second;
  // The offset is subtracted to reach UTC: 01:00:00+01:00 is the same instant as 00:00:00Z.
  return days_from_civil(*year, *month, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 +
         seconds - offset;
}

std::string format_utc_time(UnixTime time) {
  UnixTime days = time / kSecondsPerDay;
  UnixTime rest = time % kSecondsPerDay;
  // Times before 1970 leave a negative remainder, so a day is borrowed: -1 becomes day -1 with
  // 86399 seconds, which prints as 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  // The date of a day count (the inverse of days_from_civil).
  days += 719468;
  const UnixTime era = (days >= 0 ? days : days - 146096) / 146097;
  const UnixTime day_of_era = days - era * 146097;
  // The corrections take out leap days before dividing by 365. On the last day of an era, 146096,
  // they give 145999 / 365 = 399; the plain division would give 400.
  const UnixTime year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const UnixTime day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const UnixTime mp = (5 * day_of_year + 2) / 153;
  const UnixTime day = day_of_year - (153 * mp + 2) / 5 + 1;
  const UnixTime month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a March-based year, so they belong to the next calendar year.
  const UnixTime year = year_of_era + era * 400 + (month <= 2);
  char buffer[64];
  // Years outside 0 to 9999 print with a sign or more than four digits, and parse_utc_time does
  // not read such text back.
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buffer;
}

UnixTime now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace zembu::update
