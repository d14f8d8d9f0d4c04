#pragma once
// UTC calendar dates and times from Unix seconds (proleptic Gregorian, days-to-civil).
// A clock before 1970 counts as 0 everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

struct UtcDateTime {
  std::int64_t year;
  unsigned month;   // 1-12
  unsigned day;     // 1-31
  unsigned hour;    // 0-23
  unsigned minute;
  unsigned second;
};

// Whole seconds since 1970-01-01 00:00:00 UTC by the system clock; 0 before that.
std::int64_t read_unix_seconds();

// The calendar date and time of Unix seconds (negative seconds count as 0).
UtcDateTime utc_from_unix(std::int64_t seconds);

// The Unix seconds of a calendar date and time (the inverse of utc_from_unix; fields are taken as
// given, so a day 31 of a 30-day month runs into the next month).
std::int64_t unix_from_utc(const UtcDateTime& time);

// An HTTP date in any of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994") as Unix seconds; none when
// the text is no such date (a field out of range, a day the month lacks, another time zone).
std::optional<std::int64_t> parse_http_date(std::string_view text);

// "2000-02-29 00:00:00 UTC": the stamp of the diagnostics log.
std::string format_utc_stamp(std::int64_t seconds);
// "2000-02-29": year with at least four digits, month and day with two.
std::string format_utc_date(std::int64_t seconds);
// Today's date by the system clock.
std::string format_utc_date();
// "2000-02-29T00:00:00Z".
std::string utc_timestamp(std::int64_t seconds);
std::string utc_timestamp();

}  // namespace zx
