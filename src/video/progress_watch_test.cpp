/*
 * Feeds one judge a scripted series of counts and made-up times, so no test waits, then checks the
 * text for a moment twelve seconds back.
 */
#include "video/progress_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zx::video {
namespace {

using namespace std::chrono_literals;

// A count that moves, stands, moves again; the first move may take longer than the later ones.
TEST(ProgressJudge, StandsStillOnceNothingMovedForItsLimit) {
  const auto t0 = ProgressJudge::Clock::time_point{} + 1h;
  // At 20500 ms the last move, at 17000, is 3500 ms old and within the limit; at 21000 it is
  // exactly 4000 ms old, which already counts as standing.
  ProgressJudge judge(4000ms, 15000ms, t0);
  const struct {
    const char* what;
    std::uint64_t count;
    std::chrono::milliseconds at;
    // Offset from t0 like the look's time; nullopt means not reported as standing.
    std::optional<std::chrono::milliseconds> since;
  } steps[] = {
      {"starting: nothing yet", 0, 0ms, std::nullopt},
      {"still starting, past the later limit", 0, 9000ms, std::nullopt},
      {"never moved past the first limit", 0, 15000ms, 0ms},
      {"the first move", 4000, 15250ms, std::nullopt},
      {"moving", 9000, 17000ms, std::nullopt},
      {"standing, within the limit", 9000, 20500ms, std::nullopt},
      {"standing past the limit: since the last move", 9000, 21000ms, 17000ms},
      {"still standing", 9000, 60000ms, 17000ms},
      {"moving again", 9100, 60250ms, std::nullopt},
      {"a count that goes back is a move too (a new file)", 10, 64000ms, std::nullopt},
  };
  // The order of steps matters, as each look is judged against the count and move time left by
  // those before it.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto since = judge.standing_since(step.count, t0 + step.at);
    // Stops at the first mismatch, which also keeps step.since from being read when empty.
    ASSERT_EQ(since.has_value(), step.since.has_value());
    if (since) {
      EXPECT_EQ(*since, t0 + *step.since);
    }
  }
}

TEST(ProgressJudge, SinceTextTellsTheTimeOfDayAndTheSeconds) {
  const auto now = ProgressJudge::Clock::now();
  const std::string text = since_text(now - 12s, now);
  EXPECT_TRUE(text.starts_with("sedan ")) << text;
  EXPECT_TRUE(text.ends_with(" (12 s)")) << text;
  // The time of day varies, so only its width is checked; the "?" fallback would come out shorter.
  EXPECT_EQ(text.size(), std::string("sedan 17:02:13 (12 s)").size()) << text;
}

}  // namespace
}  // namespace zx::video
