/*
 * Pins the conversions between Unix seconds and calendar text with tables of known pairs:
 * formatting, the way back from fields to seconds, and HTTP date parsing. Rows sit on both sides
 * of day, leap-day and year edges, where an off-by-one would show. Only the last test reads the
 * system clock.
 */
#include "core/utc_time.h"

#include <gtest/gtest.h>

namespace zx {
namespace {

TEST(UtcTime, FormatsUnixSecondsAsCivilDates) {
  const struct {
    std::int64_t seconds;
    const char* stamp;
    const char* timestamp;
  } cases[] = {
      {0, "1970-01-01 00:00:00 UTC", "1970-01-01T00:00:00Z"},
      {-1, "1970-01-01 00:00:00 UTC", "1970-01-01T00:00:00Z"},  // before 1970 counts as 0
      {951782399, "2000-02-28 23:59:59 UTC", "2000-02-28T23:59:59Z"},
      {951782400, "2000-02-29 00:00:00 UTC", "2000-02-29T00:00:00Z"},
      {951868800, "2000-03-01 00:00:00 UTC", "2000-03-01T00:00:00Z"},
      {4107542399, "2100-02-28 23:59:59 UTC", "2100-02-28T23:59:59Z"},  // 2100 is no leap year
      {4107542400, "2100-03-01 00:00:00 UTC", "2100-03-01T00:00:00Z"},
      {1704067199, "2023-12-31 23:59:59 UTC", "2023-12-31T23:59:59Z"},
      {1715000000, "2024-05-06 12:53:20 UTC", "2024-05-06T12:53:20Z"},
      {253402300799, "9999-12-31 23:59:59 UTC", "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01 00:00:00 UTC", "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_utc_stamp(c.seconds), c.stamp);
    EXPECT_EQ(utc_timestamp(c.seconds), c.timestamp);
    // The expected date is cut at the T and not at a fixed width, since the year 10000 row gives
    // eleven characters.
    EXPECT_EQ(format_utc_date(c.seconds), std::string(c.timestamp).substr(0, std::string(c.timestamp).find('T')));
  }
}

TEST(UtcTime, CivilDatesGoBackToTheirSeconds) {
  // No negative value belongs here: -1 is read as 0, so it would come back as 0.
  for (const std::int64_t seconds : {std::int64_t{0}, std::int64_t{951782399}, std::int64_t{951782400},
                                     std::int64_t{951868800}, std::int64_t{4107542399}, std::int64_t{4107542400},
                                     std::int64_t{1715000000}, std::int64_t{253402300800}}) {
    EXPECT_EQ(unix_from_utc(utc_from_unix(seconds)), seconds);
  }
}

TEST(UtcTime, HttpDatesInEachForm) {
  const struct {
    const char* text;
    // Zero and none are different results: the 1970 row must give a value of 0. The 6 and 16
    // November rows differ by 864000 seconds, ten days, which shows that both the padded and the
    // two-digit day are read.
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 16 08:49:37 1994", 784975777},
      {"Tue, 29 Feb 2028 00:00:00 GMT", 1835395200},  // a leap day
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 29 Feb 2027 00:00:00 GMT", std::nullopt},  // 2027 has none
      {"Sun, 31 Apr 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 CET", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"120", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date(c.text), c.seconds);
  }
}

TEST(UtcTime, TodayIsAWellFormedDate) {
  auto today = format_utc_date();
  // Asserted, not just expected, because the lines below index into the string.
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
  // Fails on a machine whose clock is set at or before this second.
  EXPECT_GT(read_unix_seconds(), 1700000000);
}

}  // namespace
}  // namespace zx
