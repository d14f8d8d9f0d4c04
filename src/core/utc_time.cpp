#include "core/utc_time.h"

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
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

UtcDateTime utc_from_unix(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t of_day = seconds % 86400;
  // Days to civil on 400-year eras, day 0 of the shifted count being 0000-03-01.
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = shifted / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = day_of_year >= 306 ? month_index - 9 : month_index + 3;
  const std::int64_t year = year_of_era + 400 * era + (month <= 2 ? 1 : 0);
  return UtcDateTime{year,
                     static_cast<unsigned>(month),
                     static_cast<unsigned>(day),
                     static_cast<unsigned>(of_day / 3600),
                     static_cast<unsigned>(of_day % 3600 / 60),
                     static_cast<unsigned>(of_day % 60)};
}

std::string format_utc_stamp(std::int64_t seconds) {
  auto t = utc_from_unix(seconds);
  return format_date(t) + " " + format_time(t) + " UTC";
}

std::string format_utc_date(std::int64_t seconds) { return format_date(utc_from_unix(seconds)); }

std::string format_utc_date() { return format_utc_date(read_unix_seconds()); }

std::string utc_timestamp(std::int64_t seconds) {
  auto t = utc_from_unix(seconds);
  return format_date(t) + "T" + format_time(t) + "Z";
}

std::string utc_timestamp() { return utc_timestamp(read_unix_seconds()); }

}  // namespace zx
