/*
 * Checks the film-time texts, the clip fragment and the two text cleaners, mostly by tables of
 * input and expected text. A SCOPED_TRACE in each loop names the row, so a failure shows which
 * case it came from.
 */
#include "presenter/film_time.h"

#include <gtest/gtest.h>

namespace zx::presenter {
namespace {

// The last row is the largest 32-bit value: 1193046 hours take 4294965600 seconds and the 1695
// left are 28:15, so the hours are neither wrapped nor capped.
TEST(FormatDuration, MinutesBelowAnHourThenHours) {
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
    SCOPED_TRACE(c.text.value_or("none"));
    EXPECT_EQ(format_clip_range(c.range), c.text);
  }
}

TEST(MediaUrlWithClip, TimeFragmentForEachRangeForm) {
  const struct {
    services::PackageClip range;
    std::string_view url;
  } cases[] = {
      {{600, 1200}, "/media/m1#t=600,1200"},
      {{30, std::nullopt}, "/media/m1#t=30"},
      {{std::nullopt, 90}, "/media/m1#t=0,90"},
      {{}, "/media/m1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(media_url_with_clip("/media/m1", c.range), c.url);
  }
}

// The ä is two bytes in UTF-8, neither of them an ASCII digit or "T", so both go, as does the
// lower-case "t".
TEST(CompactTimestamp, KeepsDigitsAndCapitalT) {
  EXPECT_EQ(compact_timestamp("2024-05-12T10:30:00Z"), "20240512T103000");
  EXPECT_EQ(compact_timestamp("t 1 ä 2"), "12");
  EXPECT_EQ(compact_timestamp(""), "");
}

// The literal "a\xFF" "b" is split because a hex escape takes every hex digit that follows, and
// "b" is one.
TEST(TakePrintableChars, DropsControlCharactersWithoutCountingThem) {
  const struct {
    std::string_view text;
    std::size_t count;
    std::string_view taken;
  } cases[] = {
      {"abc", 2, "ab"},
      {"a\nb\tc", 2, "ab"},
      {"\x7F" "å\xC2\x85" "äö", 2, "åä"},  // DEL and U+0085 are control characters
      {"Psalm 23", 80, "Psalm 23"},
      {"a\xFF" "b", 3, "a\uFFFDb"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(take_printable_chars(c.text, c.count), c.taken);
  }
}

}  // namespace
}  // namespace zx::presenter
