#pragma once
// Steering the live film or sound file (play, pause, stop, jump, loop, speed, subtitles) and the
// film range of a media slide. The server plays nothing itself: commands change the presenter's
// PlaybackState, which every snapshot carries to the pages. Functions that take the presenter run
// with its owner's lock held; the parsers work on plain values. A failure changes nothing.
//
// Slide numbers count from 1; none means the live slide and 0 means slide 1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"

namespace zx::presenter {

// Jumps are at most this many seconds either way.
inline constexpr std::int64_t kMaxSeekSeconds = 600;

// Runs `action` on the playback when the live slide (not blank) shows a film or sound file.
// Failure: "ingen film eller ljudfil visas just nu", or that of parse_film_command.
Result<PresenterSnapshot, std::string> control_media(Presenter& presenter, std::string_view action,
                                                     std::optional<std::string_view> value);

// One command, the action compared exactly: "play", "pause", "toggle", "stop", "seek" (value:
// whole seconds, leading "+" allowed, 1 to 600 either way), "loop" and "subtitles" (value as
// parse_on_off), "rate" (value as parse_playback_rate). Others fail with
// "okänt filmkommando: <action>".
Result<void, std::string> parse_film_command(PlaybackState& playback, std::string_view action,
                                             std::optional<std::string_view> value);

// None or blank toggles `current`; otherwise, trimmed and ASCII lower-cased, "1", "on", "ja",
// "true" give true, "0", "off", "nej", "false" false, "toggle" the opposite of `current`.
// Failure: "value ska vara on eller off, inte <value>".
Result<bool, std::string> parse_on_off(std::optional<std::string_view> value, bool current);

// The speed in percent (50, 100, 150 or 200) from "0,5", "0.5x", "1×", "150 %", "2X" and the
// like; a plain number is a factor, one ending in "%" a percentage, rounded to whole percent.
// Failure: "hastigheten ska vara 0,5, 1, 1,5 eller 2".
Result<std::uint16_t, std::string> parse_playback_rate(std::optional<std::string_view> value);

// Sets (or, with both ends none, clears) the film range of a media slide; the playback restarts
// when that slide is the live one. Failures: "finns ingen sådan slide", "start och stopp går bara
// att sätta på en film", "starten måste vara före slutet (t.ex. 10:00–20:00)".
Result<PresenterSnapshot, std::string> set_clip_range(Presenter& presenter, std::optional<std::uint64_t> slide,
                                                      std::optional<std::uint32_t> start,
                                                      std::optional<std::uint32_t> end);

// set_clip_range with both ends read by parse_clip_time; a bad start is reported before the end
// is read.
Result<PresenterSnapshot, std::string> set_clip_from_text(Presenter& presenter, std::optional<std::uint64_t> slide,
                                                          std::optional<std::string_view> start,
                                                          std::optional<std::string_view> end);

// An operator's time in seconds: "10" (minutes), "45s", "45 sek", "2m", "2 MIN", "1:30" (m:ss),
// "1:02:03" (h:mm:ss). None or blank text is no time. Sums stop at the largest 32-bit value.
Result<std::optional<std::uint32_t>, std::string> parse_clip_time(std::optional<std::string_view> text);

}  // namespace zx::presenter
