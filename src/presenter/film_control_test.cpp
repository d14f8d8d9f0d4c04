/*
 * Checks the film commands, their value parsers and the setting of clip ranges, mostly with tables
 * of inputs and expected results. The parser tests need only plain values or a copy of kPaused,
 * while the tests of control_media and the clip setters work on the four-slide presenter from
 * running_order. Refusal tests compare the exact message and, where there is state, also that it
 * stayed the same. The loops use SCOPED_TRACE, so a failure names the row it came from.
 */
#include "presenter/film_control.h"

#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"

namespace zx::presenter {
namespace {

using K = ServiceItemKind;
using zx::testing::TempDataDir;

Slide slide(K kind, std::optional<std::string> source = std::nullopt, std::optional<std::string> label = {}) {
  Slide s;
  s.kind = kind;
  s.title = "s";
  s.source = std::move(source);
  s.label = std::move(label);
  return s;
}

// Slide 1 a film, 2 a sound file, 3 a picture, 4 a text slide.
Presenter running_order(const TempDataDir& dir) {
  Presenter p = new_presenter_in("G", dir.path());
  // The keys match the last part of the slides' "/media/..." sources, which is how slides 1 and 2
  // get a video and an audio type. The picture's m3 has no entry here.
  p.media["m1"] = MediaFile{"video/mp4", dir / "m1.mp4", "dop.mp4", std::nullopt};
  p.media["m2"] = MediaFile{"audio/mpeg", dir / "m2.mp3", "psalm.mp3", std::nullopt};
  p.slides = {slide(K::Media, "/media/m1"), slide(K::Media, "/media/m2"), slide(K::Images, "/media/m3"),
              slide(K::Custom)};
  // This list, the translations and the clips hold one entry per slide, so a slide added above
  // needs one in each.
  p.slide_items = {"media-1", "media-2", "images-3", "custom-4"};
  p.translations.assign(4, {});
  p.clips.assign(4, {});
  return p;
}

// In order: playing, rate, looping, subtitles, seek_total, stop_count, play_count. The values
// differ from those of a reset state, and the three counters differ from each other, so a write to
// the wrong one shows up.
constexpr PlaybackState kPaused{false, 150, true, false, 10, 1, 3};

TEST(ParseFilmCommand, EachActionChangesItsFieldAndCounters) {
  // Each row gives the whole state expected, not just the field changed, so a side effect on
  // another field fails too. Seeks start from a total of 10: "+30" gives 40 and "-600" gives -590.
  const struct {
    std::string_view action;
    std::optional<std::string_view> value;
    PlaybackState expected;
  } cases[] = {
      {"play", {}, {true, 150, true, false, 10, 1, 4}},
      {"pause", {}, {false, 150, true, false, 10, 1, 3}},
      {"toggle", {}, {true, 150, true, false, 10, 1, 4}},
      {"stop", {}, {false, 150, true, false, 10, 2, 3}},
      {"seek", "+30", {false, 150, true, false, 40, 1, 3}},
      {"seek", "  30 ", {false, 150, true, false, 40, 1, 3}},
      {"seek", "++30", {false, 150, true, false, 40, 1, 3}},
      {"seek", "-600", {false, 150, true, false, -590, 1, 3}},
      {"seek", "600", {false, 150, true, false, 610, 1, 3}},
      {"loop", {}, {false, 150, false, false, 10, 1, 3}},
      {"loop", "JA", {false, 150, true, false, 10, 1, 3}},
      {"loop", " off ", {false, 150, false, false, 10, 1, 3}},
      {"subtitles", "toggle", {false, 150, true, true, 10, 1, 3}},
      {"subtitles", "", {false, 150, true, true, 10, 1, 3}},
      {"rate", "1,5", {false, 150, true, false, 10, 1, 3}},
      {"rate", "100%", {false, 100, true, false, 10, 1, 3}},
      {"rate", "0.499", {false, 50, true, false, 10, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + std::string(c.value.value_or("-")));
    // A fresh copy for each row keeps the rows independent of their order.
    PlaybackState state = kPaused;
    ASSERT_TRUE(parse_film_command(state, c.action, c.value).has_value());
    EXPECT_EQ(state, c.expected);
  }

  // Toggling a playing film pauses it without counting; play while playing still counts.
  PlaybackState playing{true, 100, false, true, 0, 0, 5};
  ASSERT_TRUE(parse_film_command(playing, "toggle", std::nullopt));
  EXPECT_EQ(playing, (PlaybackState{false, 100, false, true, 0, 0, 5}));
  // Set by hand so that play meets a film already playing; the count must still go from 5 to 6.
  playing.playing = true;
  ASSERT_TRUE(parse_film_command(playing, "play", std::nullopt));
  EXPECT_EQ(playing.play_count, 6u);
}

TEST(ParseFilmCommand, RefusalsLeaveTheStateAsItWas) {
  const std::string seek = "ange antal sekunder med value=";
  const std::string range = "hoppet måste vara 1–600 sekunder";
  // The action is neither trimmed nor lowered, so " play" is refused and its message holds two
  // spaces. For seek, text that is no number gets one message and a number out of range the other.
  const struct {
    std::string_view action;
    std::optional<std::string_view> value;
    std::string error;
  } cases[] = {
      {"Play", {}, "okänt filmkommando: Play"},
      {" play", {}, "okänt filmkommando:  play"},
      {"seek", {}, seek},
      {"seek", "  ", seek},
      {"seek", "30s", seek},
      {"seek", "+ 30", seek},
      {"seek", "99999999999999999999", seek},
      {"seek", "0", range},
      {"seek", "601", range},
      {"seek", "-601", range},
      {"loop", "kanske", "value ska vara on eller off, inte kanske"},
      {"subtitles", " KANSKE ", "value ska vara on eller off, inte kanske"},
      {"rate", {}, "hastigheten ska vara 0,5, 1, 1,5 eller 2"},
      {"rate", "0.75", "hastigheten ska vara 0,5, 1, 1,5 eller 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + std::string(c.value.value_or("-")));
    PlaybackState state = kPaused;
    auto done = parse_film_command(state, c.action, c.value);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.error);
    // Compares the whole state, so even a counter raised before the refusal would be caught.
    EXPECT_EQ(state, kPaused);
  }
}

// A seek's leading "+" signs all go, then one sign at most stands before the digits; a clip time's
// part takes one "+" and no "-".
TEST(ParseFilmCommand, NumbersTakeOneSignAtMost) {
  const std::string seek = "ange antal sekunder med value=";
  const std::string range = "hoppet måste vara 1–600 sekunder";
  // Totals again start from 10: "+-5" loses its plus and gives 5, "+++-30" gives -20. The smallest
  // 64-bit number still parses and so gets the range message, while one below it does not parse
  // and gets the other.
  const struct {
    std::string_view value;
    std::optional<std::int64_t> total;  // none: refused with `error`
    std::string error;
  } seeks[] = {
      {"+-5", 5, ""},       {"+++-30", -20, ""},  {"--5", {}, seek},   {"-+5", {}, seek},
      {"+ -5", {}, seek},   {"-", {}, seek},      {"+", {}, seek},     {"- 5", {}, seek},
      {"-9223372036854775808", {}, range},        {"-9223372036854775809", {}, seek},
  };
  for (const auto& c : seeks) {
    SCOPED_TRACE(std::string(c.value));
    PlaybackState state = kPaused;
    auto done = parse_film_command(state, "seek", c.value);
    if (!c.total) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), c.error);
      EXPECT_EQ(state, kPaused);
      // A refused row has no total to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(state.seek_total, *c.total);
  }
  // Here no plus signs are stripped beforehand, so "++5" is refused and quoted whole. With colons,
  // the message quotes just the part that failed: "1:+-5" names "+-5" as seconds.
  const struct {
    std::string_view text;
    std::string error;
  } clip_times[] = {
      {"++5", "ogiltiga minuter: ++5"},   {"+-5", "ogiltiga minuter: +-5"},  {"-+5", "ogiltiga minuter: -+5"},
      {"1:+-5", "ogiltiga sekunder: +-5"}, {"+-1:00:00", "ogiltiga timmar: +-1"},
  };
  for (const auto& c : clip_times) {
    SCOPED_TRACE(std::string(c.text));
    auto time = parse_clip_time(c.text);
    ASSERT_FALSE(time.has_value());
    EXPECT_EQ(time.error(), c.error);
  }
}

TEST(ParsePlaybackRate, FactorsAndPercentagesOfTheFourSpeeds) {
  // A row without a rate expects a refusal. "75%" and "3" are good numbers outside the four
  // speeds, while "1 5" shows that a space inside the number is not removed, unlike in a clip
  // time.
  const struct {
    std::string_view text;
    std::optional<std::uint16_t> rate;
  } cases[] = {
      {"0,5", 50},    {"0.5", 50},      {"0.5x", 50},   {"50%", 50},    {"1", 100},   {"1\u00D7", 100},
      {"1,5", 150},   {"150 %", 150},   {"2", 200},     {"2X", 200},    {"2xx", 200}, {" 1.5 x ", 150},
      {"0.499", 50},  {"+1", 100},      {"1e0", 100},   {".5", 50},     {"75%", {}},  {"3", {}},
      {"abc", {}},    {"", {}},         {"inf", {}},    {"nan%", {}},   {"%", {}},    {"1 5", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto rate = parse_playback_rate(c.text);
    EXPECT_EQ(rate.has_value(), c.rate.has_value());
    // Reading either value is valid only when both are present; a mismatch has already been
    // reported by the check above.
    if (rate && c.rate) {
      EXPECT_EQ(*rate, *c.rate);
    }
  }
}

TEST(ParseClipTime, MinutesSecondsAndClockForms) {
  // An empty second column means no time at all, which is not the same as 0: blank text gives
  // none, while "0" and "0:00" give zero seconds.
  const struct {
    std::optional<std::string_view> text;
    std::optional<std::uint32_t> seconds;
  } cases[] = {
      {{}, {}},          {"", {}},          {" \t ", {}},       {"10", 600},
      {"1:30", 90},      {"90:00", 5400},   {"1:02:03", 3723},  {"45 s", 45},
      {"45sek", 45},     {"2 MIN", 120},    {"2m", 120},        {"+5", 300},
      {"0", 0},          {"0:00", 0},       {"1 0:0 0", 600},   {"\u00a010\u00a0", 600},
      // Sums and products stop at the largest 32-bit value.
      {"4294967295", 4294967295u},          {"4294967295:59", 4294967295u},
      {"4294967295:59:59", 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.value_or("(none)")));
    auto time = parse_clip_time(c.text);
    ASSERT_TRUE(time.has_value()) << time.error();
    // The result holds an optional, so this compares none with none as well as number with number.
    EXPECT_EQ(*time, c.seconds);
  }
}

TEST(ParseClipTime, RefusalsNameTheUnitAndTheText) {
  // The unit named shows which branch read the text: "xs" loses its suffix and fails as seconds,
  // while "abc" fails as plain minutes. "4294967296" is refused, not capped, because the number
  // itself does not fit in 32 bits; capping applies to products and sums.
  const struct {
    std::string_view text;
    std::string error;
  } cases[] = {
      {"1:60", "sekunder måste vara 0–59"},
      {"1:60:00", "minuter och sekunder måste vara 0–59"},
      {"1:00:60", "minuter och sekunder måste vara 0–59"},
      {"1:2:3:4", "använd t.ex. 10:00 eller 20:00"},
      {"abc", "ogiltiga minuter: abc"},
      {"1:3o", "ogiltiga sekunder: 3o"},
      {"x:1:1", "ogiltiga timmar: x"},
      {"1:5m", "ogiltiga sekunder: 5m"},
      {"-5", "ogiltiga minuter: -5"},
      {"xs", "ogiltiga sekunder: x"},
      {"4294967296", "ogiltiga minuter: 4294967296"},
      {":30", "ogiltiga minuter: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto time = parse_clip_time(c.text);
    ASSERT_FALSE(time.has_value());
    EXPECT_EQ(time.error(), c.error);
  }
}

TEST(ControlMedia, OnlyALiveFilmOrSoundFileTakesCommands) {
  TempDataDir dir;
  Presenter p = running_order(dir);
  // Position 0 is the film and 1 the sound file; both must take the command.
  for (std::size_t live : {0u, 1u}) {
    p.position = live;
    p.playback = kPaused;
    auto snapshot = control_media(p, "play", std::nullopt);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->playback.playing);
    // The count is read from the presenter and the flag from the snapshot, so both the stored
    // state and the answer are covered.
    EXPECT_EQ(p.playback.play_count, 4u);
  }

  const std::string none = "ingen film eller ljudfil visas just nu";
  p.position = 0;
  // Position 0 is still the film, so the blank flag alone causes this refusal.
  p.blank = true;
  EXPECT_EQ(control_media(p, "play", std::nullopt).error(), none);
  p.blank = false;
  // The picture and the text slide.
  for (std::size_t live : {2u, 3u}) {
    p.position = live;
    EXPECT_EQ(control_media(p, "play", std::nullopt).error(), none);
  }
  // No running order is set up here, so this covers the guard on the position before a slide is
  // read.
  Presenter empty = new_presenter_in("G", dir.path());
  EXPECT_EQ(control_media(empty, "play", std::nullopt).error(), none);

  p.position = 0;
  p.playback = kPaused;
  // "3" would be 300 percent, which is not among the four speeds; the parser's own message must
  // come through unchanged.
  EXPECT_EQ(control_media(p, "rate", "3").error(), "hastigheten ska vara 0,5, 1, 1,5 eller 2");
  EXPECT_EQ(p.playback, kPaused);
  auto faster = control_media(p, "rate", "1,5");
  ASSERT_TRUE(faster.has_value());
  EXPECT_EQ(faster->playback.rate, 150);
}

TEST(SetClipRange, MediaSlidesTakeRangesAndTheLiveOneRestarts) {
  TempDataDir dir;
  Presenter p = running_order(dir);
  p.position = 0;
  p.playback = kPaused;

  // Not live: slide 2 (sound) takes the range, the playback stays.
  auto other = set_clip_from_text(p, 2, "10:00", "20:00");
  ASSERT_TRUE(other.has_value()) << other.error();
  // "10:00" is 600 seconds and "20:00" is 1200.
  EXPECT_EQ(p.clips[1], (PackageClip{600, 1200}));
  EXPECT_EQ(p.playback, kPaused);

  // Live (none and 0 both name slide 1 here): the playback restarts.
  auto live = set_clip_from_text(p, std::nullopt, "0", std::nullopt);
  ASSERT_TRUE(live.has_value());
  // A start of 0 is stored as a real start, unlike the open end, which stays none.
  EXPECT_EQ(p.clips[0], (PackageClip{0, std::nullopt}));
  EXPECT_EQ(live->clip_start, 0u);
  // The restart puts playing, rate, looping and subtitles at 100 percent, running, with both
  // switches off, but keeps the counters 10, 1 and 3.
  EXPECT_EQ(p.playback, (PlaybackState{true, 100, false, false, 10, 1, 3}));
  ASSERT_TRUE(set_clip_range(p, 0, std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(p.clips[0], PackageClip{});

  // Slide 5 is one past the last. Equal ends of "0:30" are refused. In the row with "abc" and
  // "1:60" both ends are bad, and the start's message must win.
  const struct {
    std::optional<std::uint64_t> slide;
    std::optional<std::string_view> start, end;
    std::string error;
  } refusals[] = {
      {5, "1", "2", "finns ingen sådan slide"},
      {3, "1", "2", "start och stopp går bara att sätta på en film"},
      {4, {}, {}, "start och stopp går bara att sätta på en film"},
      {1, "0:30", "0:30", "starten måste vara före slutet (t.ex. 10:00–20:00)"},
      {1, "abc", "1:60", "ogiltiga minuter: abc"},
      {1, "1", "1:60", "sekunder måste vara 0–59"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.error);
    // The whole list is copied before the call, so a change to any slide's range would be noticed.
    const auto clips = p.clips;
    auto set = set_clip_from_text(p, c.slide, c.start, c.end);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), c.error);
    EXPECT_EQ(p.clips, clips);
  }
}

}  // namespace
}  // namespace zx::presenter
