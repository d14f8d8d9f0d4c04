/*
 * Converts between Unix seconds and UTC calendar fields by integer arithmetic, and formats and
 * parses dates on top of that. Both directions count years from 1 March, which puts the leap day
 * last and keeps month lengths regular. Parsing reads the text through a DateReader, checks the
 * field ranges, and only then converts to seconds, since unix_from_utc itself checks nothing.
 */
#include "core/utc_time.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace zx {
namespace {

std::string format_date(const UtcDateTime& t) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(t.year), t.month,
                t.day);
  return buffer;
}

std::string format_time(const UtcDateTime& t) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  return buffer;
}

}  // namespace

std::int64_t read_unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 reads as 0.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

UtcDateTime utc_from_unix(std::int64_t seconds) {
  // Times before 1970 clamp to the epoch, so the divisions below never see a negative number.
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t of_day = seconds % 86400;
  // Days to civil on 400-year eras, day 0 of the shifted count being 0000-03-01.
  const std::int64_t shifted = days + 719468;
  // An era is 400 Gregorian years, 146097 days. For 784111777, days is 9075 and shifted 728543,
  // giving era 4 and day_of_era 144155.
  const std::int64_t era = shifted / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;
  // Takes out the leap days so that 365 divides evenly into years: (144155 - 98 + 3 - 0) / 365 =
  // 394. The last term matters only on the era's final day, a leap day, which would otherwise fall
  // in year 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Month 0 is March, and each five months from there span 153 days. Day 250 gives index 8, and
  // the next line gives 250 - 245 + 1 = 6.
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  // Day 306 is 1 January, so indexes 10 and 11 become months 1 and 2, and the year below moves on
  // by one. Index 8 is November, so the example ends at 1994-11-06.
  const std::int64_t month = day_of_year >= 306 ? month_index - 9 : month_index + 3;
  const std::int64_t year = year_of_era + 400 * era + (month <= 2 ? 1 : 0);
  return UtcDateTime{year,
                     static_cast<unsigned>(month),
                     static_cast<unsigned>(day),
                     static_cast<unsigned>(of_day / 3600),
                     static_cast<unsigned>(of_day % 3600 / 60),
                     static_cast<unsigned>(of_day % 60)};
}

std::int64_t unix_from_utc(const UtcDateTime& time) {
  // Civil to days, the inverse of the era arithmetic above.
  const std::int64_t year = time.year - (time.month <= 2 ? 1 : 0);
  // Division truncates toward zero; the shift by 399 makes it round down, so year -1 falls in era
  // -1 and year_of_era stays within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t month = time.month;
  // For 6 November: (153 * 8 + 2) / 5 + 6 - 1 = 250, matching the day found above.
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + time.day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days = era * 146097 + day_of_era - 719468;
  // A second of 60 simply counts on into the next minute.
  return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

namespace {

constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDayNames{"Monday", "Tuesday", "Wednesday", "Thursday",
                                                        "Friday", "Saturday", "Sunday"};

// Reads the text from the front as the parser goes.
struct DateReader {
  std::string_view rest;
  // Consumes the text only on a match, so a caller may try one alternative after another.
  bool take(std::string_view expected) {
    if (!rest.starts_with(expected)) return false;
    rest.remove_prefix(expected.size());
    return true;
  }
  // Exactly `count` digits (or, with `padded`, a space in place of the first).
  std::optional<unsigned> digits(std::size_t count, bool padded = false) {
    // Nothing is consumed unless all the digits fit.
    if (rest.size() < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = rest[i];
      // The space adds nothing to the value, so " 6" reads as 6.
      if (padded && i == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    rest.remove_prefix(count);
    return value;
  }
  std::optional<unsigned> month() {
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
      if (take(kMonthNames[i])) return static_cast<unsigned>(i + 1);
    }
    return std::nullopt;
  }
  bool day_name(const std::array<std::string_view, 7>& names) {
    for (const auto name : names) {
      if (take(name)) return true;
    }
    return false;
  }
  // "HH:MM:SS".
  bool time(UtcDateTime& into) {
    const auto hour = digits(2);
    if (!hour || !take(":")) return false;
    const auto minute = digits(2);
    if (!minute || !take(":")) return false;
    const auto second = digits(2);
    if (!second) return false;
    // Stored only once all three parts have been read; their ranges are left to checked_seconds.
    into.hour = *hour;
    into.minute = *minute;
    into.second = *second;
    return true;
  }
};

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<std::int64_t> checked_seconds(const UtcDateTime& time) {
  static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (time.month < 1 || time.month > 12 || time.day < 1) return std::nullopt;
  // February gains its day here: 29 is accepted for 2000 but not for 1900.
  const unsigned days = kDays[time.month - 1] + (time.month == 2 && is_leap_year(time.year) ? 1 : 0);
  // 60 seconds: a leap second.
  if (time.day > days || time.hour > 23 || time.minute > 59 || time.second > 60) return std::nullopt;
  return unix_from_utc(time);
}

}  // namespace

// Tries the three HTTP date forms in turn, each with a fresh reader. Once the day name and its
// separator match, the form is settled and any later mismatch gives nothing. The day name is not
// compared with the date.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  UtcDateTime time{};
  DateReader in{text};
  // "Sunday, " also begins with "Sun", but the ", " then fails and the text goes on to the long
  // form.
  if (in.day_name(kDayNames) && in.take(", ")) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    const auto day = in.digits(2);
    if (!day || !in.take(" ")) return std::nullopt;
    const auto month = in.month();
    if (!month || !in.take(" ")) return std::nullopt;
    const auto year = in.digits(4);
    if (!year || !in.take(" ") || !in.time(time) || !in.take(" GMT") || !in.rest.empty()) return std::nullopt;
    time.year = *year;
    time.month = *month;
    time.day = *day;
    return checked_seconds(time);
  }
  in = DateReader{text};
  if (in.day_name(kLongDayNames) && in.take(", ")) {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead is
    // taken as the past century's.
    const auto day = in.digits(2);
    if (!day || !in.take("-")) return std::nullopt;
    const auto month = in.month();
    if (!month || !in.take("-")) return std::nullopt;
    const auto year = in.digits(2);
    if (!year || !in.take(" ") || !in.time(time) || !in.take(" GMT") || !in.rest.empty()) return std::nullopt;
    const std::int64_t this_year = utc_from_unix(read_unix_seconds()).year;
    // With 2024 as this year, 94 becomes 2094, which is past 2074 and so drops to 1994, while 74
    // stays 2074.
    std::int64_t full = this_year - this_year % 100 + *year;
    if (full > this_year + 50) full -= 100;
    time.year = full;
    time.month = *month;
    time.day = *day;
    return checked_seconds(time);
  }
  in = DateReader{text};
  if (in.day_name(kDayNames) && in.take(" ")) {
    // asctime: "Sun Nov  6 08:49:37 1994".
    const auto month = in.month();
    if (!month || !in.take(" ")) return std::nullopt;
    // The padded read accepts both " 6" and "06".
    const auto day = in.digits(2, true);
    if (!day || !in.take(" ") || !in.time(time) || !in.take(" ")) return std::nullopt;
    const auto year = in.digits(4);
    if (!year || !in.rest.empty()) return std::nullopt;
    time.year = *year;
    time.month = *month;
    time.day = *day;
    return checked_seconds(time);
  }
  return std::nullopt;
}

std::string format_utc_stamp(std::int64_t seconds) {
  auto t = utc_from_unix(seconds);
  return format_date(t) + " " + format_time(t) + " UTC";
}

std::string format_utc_date(std::int64_t seconds) { return format_date(utc_from_unix(seconds)); }

std::string format_utc_date() { return format_utc_date(read_unix_seconds()); }

// The ISO 8601 form: 784111777 gives "1994-11-06T08:49:37Z".
std::string utc_timestamp(std::int64_t seconds) {
  auto t = utc_from_unix(seconds);
  return format_date(t) + "T" + format_time(t) + "Z";
}

std::string utc_timestamp() { return utc_timestamp(read_unix_seconds()); }

}  // namespace zx
