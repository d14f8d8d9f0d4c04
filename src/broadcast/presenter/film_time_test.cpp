/*
 * Checks both formatters against tables of inputs and their exact texts.
 */
#include "broadcast/presenter/film_time.h"

#include <gtest/gtest.h>

namespace zx::broadcast::presenter {
namespace {

TEST(FormatDuration, MinutesBelowAnHourThenHours) {
  // The last case is the largest 32-bit value: 1193046 hours leave 1695 seconds, or 28:15, so the
  // hours are neither padded nor capped.
  const struct {
    std::uint32_t seconds;
    std::string_view text;
  } cases[] = {{0, "0:00"},       {5, "0:05"},         {75, "1:15"},
               {3599, "59:59"},   {3600, "1:00:00"},   {3725, "1:02:05"},
               {36000, "10:00:00"}, {4294967295u, "1193046:28:15"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_duration(c.seconds), c.text);
  }
}

TEST(FormatClipRange, BothEndsOneEndOrNone) {
  const struct {
    services::PackageClip range;
    std::optional<std::string> text;
  } cases[] = {
      {{600, 1200}, "10:00\u201320:00"},
      {{600, std::nullopt}, "från 10:00"},
      {{std::nullopt, 3725}, "till 1:02:05"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A range without ends has no expected text, so the trace falls back to a word.
    SCOPED_TRACE(c.text.value_or("none"));
    EXPECT_EQ(format_clip_range(c.range), c.text);
  }
}

}  // namespace
}  // namespace zx::broadcast::presenter
