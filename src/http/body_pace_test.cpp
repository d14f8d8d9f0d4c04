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

}  // namespace
}  // namespace zx::http
