#include "http/body_pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx::http {
namespace {

using namespace std::chrono_literals;

// Pieces (when, bytes) against a pace of at least 100 bytes in every 10 s, waits of at most 25 s:
// each byte buys 0.1 s, and no more than 25 s are ever bought ahead.
TEST(BodyPace, TheBodyKeepsItsPaceOverTime) {
  using ms = std::chrono::milliseconds;
  const struct {
    const char* name;
    std::vector<std::pair<ms, std::uint64_t>> pieces;
    bool keeps_pace;  // after the last piece
  } cases[] = {
      {"steady", {{1s, 60}, {5s, 60}, {11s, 100}, {25s, 100}}, true},
      {"exactly the share in each window", {{1s, 100}, {9s, 100}, {19s, 100}, {29s, 100}}, true},
      {"a short window made up later", {{1s, 50}, {9s, 49}, {12s, 500}}, true},
      {"a byte a second after a quick start runs out one idle bound after it",
       {{0s, 1'000'000}, {11s, 1}, {12s, 1}, {19s, 1}, {21s, 1}, {25s, 1}, {26s, 1}},
       false},
      {"a burst pays for no more than one idle bound", {{1s, 100'000}, {26s, 1}}, true},
      {"a burst pays for no more than one idle bound, and not a moment past it", {{1s, 100'000}, {26'001ms, 1}}, false},
      {"a byte within every idle bound is still a trickle", {{20s, 1}, {40s, 1}}, false},
      {"half the pace runs out of what it had bought",
       {{1s, 1'000}, {11s, 50}, {21s, 50}, {31s, 50}, {41s, 50}, {51s, 50}, {61s, 50}, {71s, 50}},
       false},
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

// A pause is judged from the last byte received, by one bound wherever it falls: before the first
// byte, early or late in a pace window, on its edge, right after a window had its share. The
// server's own figures: 64 KiB every 30 s, pauses of up to 120 s, an upload moving at 1 MB/s
// between its pauses.
TEST(BodyPace, APauseIsJudgedFromTheLastByteWhereverItFalls) {
  using ms = std::chrono::milliseconds;
  constexpr ms kIdle = 120s;
  constexpr ms kWindow = 30s;
  constexpr std::uint64_t kLeast = 64 * 1024;
  const ms starts[] = {0ms, 1s, 5s, 19'999ms, 20s, 25s, 29'999ms, 30s, 45s, 59'999ms};
  const struct {
    const char* name;
    ms pause;
    bool accepted;
  } pauses[] = {
      {"a short pause", 1s, true},
      {"40 s", 40s, true},
      {"a pause past a window", 61s, true},
      {"119 s", 119s, true},
      {"the bound itself", kIdle, true},
      {"a moment past the bound", kIdle + 1ms, false},
      {"121 s", 121s, false},
      {"ten minutes", 600s, false},
  };
  for (const auto& pause : pauses) {
    for (const auto at : starts) {
      SCOPED_TRACE(std::string(pause.name) + ", starting " + std::to_string(at.count()) + " ms in");
      const BodyPace::TimePoint start{};
      BodyPace pace(kIdle, kWindow, kLeast, start);
      // Moving at 1 MB/s, a piece every 10 ms, up to the pause.
      bool ok = true;
      ms now = 0ms;
      for (; now + 10ms <= at; now += 10ms) ok = ok && pace.arrived(10'000, start + now + 10ms);
      ASSERT_TRUE(ok);
      const auto last = now;
      EXPECT_EQ(pace.arrived(10'000, start + last + pause.pause), pause.accepted);
      if (pause.accepted) {
        EXPECT_GT(pace.deadline(), start + last + pause.pause);  // the piece after the pause buys time again
      } else {
        EXPECT_EQ(pace.deadline(), start + last + kIdle);
      }
    }
  }
  // Before the first byte the same bound holds.
  for (const auto& pause : pauses) {
    SCOPED_TRACE(std::string("first byte after ") + pause.name);
    const BodyPace::TimePoint start{};
    BodyPace pace(kIdle, kWindow, kLeast, start);
    EXPECT_EQ(pace.arrived(10'000, start + pause.pause), pause.accepted);
  }
}

TEST(BodyPace, TheDeadlineIsOneIdleBoundPastTheLastByteWhenThePaceIsKept) {
  const BodyPace::TimePoint start{};
  BodyPace pace(25'000ms, 10'000ms, 100, start);
  EXPECT_EQ(pace.deadline(), start + 25s);  // nothing yet: one idle bound for the first byte
  ASSERT_TRUE(pace.arrived(150, start + 2s));
  EXPECT_EQ(pace.deadline(), start + 27s);  // well ahead of the pace: the idle bound decides
  BodyPace slow(25'000ms, 10'000ms, 100, start);
  ASSERT_TRUE(slow.arrived(10, start + 20s));
  EXPECT_EQ(slow.deadline(), start + 26s);  // behind the pace: what its bytes bought decides
  EXPECT_FALSE(slow.arrived(1, start + 26s + 1ms));
  // A wake-up without bytes changes nothing.
  BodyPace idle(25'000ms, 10'000ms, 100, start);
  ASSERT_TRUE(idle.arrived(0, start + 20s));
  EXPECT_EQ(idle.deadline(), start + 25s);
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
