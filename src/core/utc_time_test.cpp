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
    EXPECT_EQ(format_utc_date(c.seconds), std::string(c.timestamp).substr(0, std::string(c.timestamp).find('T')));
  }
}

TEST(UtcTime, TodayIsAWellFormedDate) {
  auto today = format_utc_date();
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
  EXPECT_GT(read_unix_seconds(), 1700000000);
}

}  // namespace
}  // namespace zx
