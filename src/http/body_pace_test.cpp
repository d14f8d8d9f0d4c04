#include "http/body_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace zx::http {
namespace {

using namespace std::chrono_literals;

// Pieces (when, bytes) against a pace of at least 100 bytes in every 10 s, waits of at most 25 s.
TEST(BodyPace, EveryWindowNeedsItsShare) {
  const struct {
    const char* name;
    std::vector<std::pair<std::chrono::seconds, std::uint64_t>> pieces;
    bool keeps_pace;  // after the last piece
  } cases[] = {
      {"steady", {{1s, 60}, {5s, 60}, {11s, 100}, {25s, 100}}, true},
      {"a byte a second after a quick start", {{0s, 1'000'000}, {11s, 1}, {12s, 1}, {19s, 1}, {21s, 1}}, false},
      {"one window short", {{1s, 50}, {9s, 49}, {12s, 500}}, false},
      {"a burst does not pay for empty windows after it", {{1s, 100'000}, {21s, 100}}, false},
      {"exactly the share in each window", {{1s, 100}, {9s, 100}, {19s, 100}, {29s, 100}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BodyPace::TimePoint start{};
    BodyPace pace(25'000ms, 10'000ms, 100, start);
    bool ok = true;
    for (const auto& [when, bytes] : c.pieces) ok = ok && pace.arrived(bytes, start + when);
    EXPECT_EQ(ok, c.keeps_pace);
  }
}

TEST(BodyPace, TheDeadlineIsTheEarlierOfIdleAndTheWindowsEnd) {
  const BodyPace::TimePoint start{};
  BodyPace pace(25'000ms, 10'000ms, 100, start);
  EXPECT_EQ(pace.deadline(), start + 10s);  // nothing yet: the first window must have its share
  ASSERT_TRUE(pace.arrived(150, start + 2s));
  EXPECT_EQ(pace.deadline(), start + 20s);  // this window has it: the next must by its end
  BodyPace slow(5'000ms, 10'000ms, 100, start);
  ASSERT_TRUE(slow.arrived(150, start + 2s));
  EXPECT_EQ(slow.deadline(), start + 7s);  // the idle time-out comes first
  EXPECT_FALSE(slow.arrived(1, start + 8s));
}

TEST(BodyPace, TheWholeBodyIsDueByItsEnd) {
  const BodyPace::TimePoint start{};
  BodyPace pace(25'000ms, 10'000ms, 100, start, start + 15s);
  ASSERT_TRUE(pace.arrived(1'000, start + 9s));
  EXPECT_EQ(pace.deadline(), start + 15s);  // before the next window's end and the idle time-out
  EXPECT_TRUE(pace.arrived(1'000, start + 15s));
  EXPECT_FALSE(pace.arrived(1'000, start + 15s + 1ms));
}

TEST(FairTime, TheSizeAtTheRateAfterTheMargin) {
  EXPECT_EQ(fair_time(0, 1024 * 1024, 60s), 60'001ms);
  EXPECT_EQ(fair_time(256ull * 1024 * 1024, 1024 * 1024, 60s), 316'001ms);
  EXPECT_EQ(fair_time(512 * 1024, 1024 * 1024, 0ms), 501ms);
  // No overflow at the extremes: the largest size and a rate of zero give a very long time, which
  // a time point of the steady clock can still be moved by.
  EXPECT_GT(fair_time(~0ull, 1024 * 1024, 60s), std::chrono::hours(24 * 365));
  EXPECT_GT(std::chrono::steady_clock::now() + fair_time(~0ull, 1, 60s), std::chrono::steady_clock::now());
  EXPECT_GT(fair_time(1, 0, 0ms), 0ms);
  EXPECT_GT(fair_time(~0ull, 0, 60s), std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace zx::http
