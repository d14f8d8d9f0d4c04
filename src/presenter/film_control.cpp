/*
 * Turns operator text into changes of the presenter's playback state or of a slide's clip range.
 * control_media first checks that the live slide resolves to video or audio, then hands the action
 * to parse_film_command, which parses a value before it writes the matching field.
 * set_clip_from_text reads both ends with parse_clip_time and passes them to set_clip_range, which
 * does its checks before it touches the clips. Both paths answer with a snapshot taken after the
 * change.
 */
#include "presenter/film_control.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "presenter/navigation.h"

namespace zx::presenter {
namespace {

constexpr std::string_view kRateText = "hastigheten ska vara 0,5, 1, 1,5 eller 2";
constexpr std::string_view kSeekText = "ange antal sekunder med value=";
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Widening to 64 bits first keeps the product exact, so 4294967295 minutes times 60 stops at
// 4294967295 seconds instead of wrapping round to a wrong, smaller time.
std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = std::uint64_t{a} * b;
  return product > kMaxU32 ? kMaxU32 : static_cast<std::uint32_t>(product);
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > kMaxU32 ? kMaxU32 : static_cast<std::uint32_t>(sum);
}

// The message quotes the part as it was read, so an empty part, as before the colon in ":30", ends
// with nothing after "minuter: ".
Result<std::uint32_t, std::string> read_time_part(std::string_view text, std::string_view unit) {
  if (auto value = parse_unsigned<std::uint32_t>(text)) return *value;
  return fail("ogiltiga " + std::string(unit) + ": " + std::string(text));
}

Result<std::int64_t, std::string> parse_seek(std::optional<std::string_view> value) {
  if (!value) return fail(std::string(kSeekText));
  std::string_view text = trim_white_space(*value);
  if (text.empty()) return fail(std::string(kSeekText));
  while (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto seconds = parse_signed(text);  // then one sign at most: "-5", never "--5" or "-+5"
  if (!seconds) return fail(std::string(kSeekText));
  // Both bounds are compared directly instead of through an absolute value, because the smallest
  // 64-bit number has no positive counterpart.
  if (*seconds == 0 || *seconds < -kMaxSeekSeconds || *seconds > kMaxSeekSeconds) {
    return fail("hoppet måste vara 1–" + std::to_string(kMaxSeekSeconds) + " sekunder");
  }
  return *seconds;
}

}  // namespace

Result<PresenterSnapshot, std::string> control_media(Presenter& presenter, std::string_view action,
                                                     std::optional<std::string_view> value) {
  // The position test guards the indexing on the next line: with no slides, position 0 is not
  // below size 0.
  if (!presenter.blank && presenter.position < presenter.slides.size()) {
    auto media = resolve_slide_media(presenter, presenter.slides[presenter.position]);
    if (media && (media->kind == "video" || media->kind == "audio")) {
      if (auto done = parse_film_command(presenter.playback, action, value); !done) return fail(done.error());
      return presenter_snapshot(presenter);
    }
  }
  // A blank screen, a missing slide, a picture and a text slide all end here with the same answer.
  return fail(std::string("ingen film eller ljudfil visas just nu"));
}

Result<void, std::string> parse_film_command(PlaybackState& playback, std::string_view action,
                                             std::optional<std::string_view> value) {
  if (action == "play") {
    playback.playing = true;
    // Counts even when playing was already true; otherwise a second play would leave the state
    // exactly as it was.
    ++playback.play_count;
  } else if (action == "pause") {
    playback.playing = false;
  } else if (action == "toggle") {
    playback.playing = !playback.playing;
    // The flag is already flipped here, so only a toggle that starts playback counts, not one that
    // pauses it.
    if (playback.playing) ++playback.play_count;
  } else if (action == "stop") {
    playback.playing = false;
    // This counter is what tells a stop from a pause, as both only clear the playing flag
    // otherwise.
    ++playback.stop_count;
  } else if (action == "seek") {
    auto seconds = parse_seek(value);
    if (!seconds) return fail(seconds.error());
    // A running sum of jumps, not the latest one: from 10, "+30" gives 40 and a following "-600"
    // gives -560.
    playback.seek_total += *seconds;
  } else if (action == "loop") {
    auto on = parse_on_off(value, playback.looping);
    if (!on) return fail(on.error());
    playback.looping = *on;
  } else if (action == "rate") {
    auto rate = parse_playback_rate(value);
    if (!rate) return fail(rate.error());
    playback.rate = *rate;
  } else if (action == "subtitles") {
    auto on = parse_on_off(value, playback.subtitles);
    if (!on) return fail(on.error());
    playback.subtitles = *on;
  } else {
    return fail("okänt filmkommando: " + std::string(action));
  }
  return {};
}

Result<bool, std::string> parse_on_off(std::optional<std::string_view> value, bool current) {
  if (!value || is_blank(*value)) return !current;
  // The lowered, trimmed text is also what the failure quotes, so " KANSKE " is reported as
  // "kanske".
  const std::string text = ascii_lower(trim_white_space(*value));
  if (text == "1" || text == "on" || text == "ja" || text == "true") return true;
  if (text == "0" || text == "off" || text == "nej" || text == "false") return false;
  if (text == "toggle") return !current;
  return fail("value ska vara on eller off, inte " + text);
}

Result<std::uint16_t, std::string> parse_playback_rate(std::optional<std::string_view> value) {
  if (!value) return fail(std::string(kRateText));
  std::string text = ascii_lower(trim_white_space(*value));
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  // The multiplication sign takes more than one byte in UTF-8, so it is matched and cut as a whole
  // string, not as a char.
  constexpr std::string_view kTimes = "\u00D7";
  // Repeated signs are stripped until none is left, which is why "2xx" reads as 2.
  for (;;) {
    if (text.ends_with('x')) {
      text.pop_back();
    } else if (text.ends_with(kTimes)) {
      text.resize(text.size() - kTimes.size());
    } else {
      break;
    }
  }
  // A second trim is needed because cutting the sign can bare a space: "1.5 x" has become "1.5 ".
  std::string_view rest = trim_white_space(text);
  std::optional<double> percent;
  if (rest.ends_with('%')) {
    percent = parse_decimal(trim_white_space(rest.substr(0, rest.size() - 1)));
  } else if (auto factor = parse_decimal(rest)) {
    percent = *factor * 100;
  }
  if (percent && std::isfinite(*percent)) {
    // Rounding to whole percent makes the exact comparisons below sound: "0.499" gives 49.9, which
    // rounds to 50, while "0.75" gives 75 and is refused.
    const double whole = std::round(*percent);
    if (whole == 50 || whole == 100 || whole == 150 || whole == 200) return static_cast<std::uint16_t>(whole);
  }
  return fail(std::string(kRateText));
}

Result<PresenterSnapshot, std::string> set_clip_range(Presenter& presenter, std::optional<std::uint64_t> slide,
                                                      std::optional<std::uint32_t> start,
                                                      std::optional<std::uint32_t> end) {
  const std::size_t index = named_slide_index(presenter, slide);
  if (index >= presenter.slides.size()) return fail(std::string("finns ingen sådan slide"));
  // The kind is all that is tested, so a sound file on a media slide takes a range too.
  if (presenter.slides[index].kind != ServiceItemKind::Media) {
    return fail(std::string("start och stopp går bara att sätta på en film"));
  }
  // Equal ends are refused as well, since 30 to 30 would be an empty range. With one end open
  // there is nothing to compare.
  if (start && end && !(*start < *end)) {
    return fail(std::string("starten måste vara före slutet (t.ex. 10:00–20:00)"));
  }
  // The clip list may be shorter than the slide list. Growing it here, after the checks, makes
  // clips[index] valid and keeps the entries already there.
  if (presenter.clips.size() < presenter.slides.size()) presenter.clips.resize(presenter.slides.size());
  presenter.clips[index] = PackageClip{start, end};
  if (index == presenter.position) presenter.playback.reset();
  return presenter_snapshot(presenter);
}

Result<PresenterSnapshot, std::string> set_clip_from_text(Presenter& presenter, std::optional<std::uint64_t> slide,
                                                          std::optional<std::string_view> start,
                                                          std::optional<std::string_view> end) {
  auto start_seconds = parse_clip_time(start);
  if (!start_seconds) return fail(start_seconds.error());
  auto end_seconds = parse_clip_time(end);
  if (!end_seconds) return fail(end_seconds.error());
  // Each result holds an optional of its own, so a blank end arrives as none and leaves that side
  // open; two blanks clear the range.
  return set_clip_range(presenter, slide, *start_seconds, *end_seconds);
}

// White space is removed first, then a unit suffix is tried, then a plain number of minutes, and
// last the clock forms with colons.
Result<std::optional<std::uint32_t>, std::string> parse_clip_time(std::optional<std::string_view> text) {
  if (!text) return std::optional<std::uint32_t>();
  const std::string lowered = ascii_lower(trim_white_space(*text));
  std::string t;
  // Steps by whole code points so that a no-break space, two bytes long, goes as one. Inner spaces
  // go too: "1 0:0 0" becomes "10:00". Invalid bytes are kept for the number parser to judge.
  for (std::size_t pos = 0; pos < lowered.size();) {
    const Utf8Step step = next_utf8(lowered, pos);
    if (!(step.valid && is_white_space(step.scalar))) t.append(lowered, pos, step.length);
    pos += step.length;
  }
  if (t.empty()) return std::optional<std::uint32_t>();

  const std::size_t chars = count_scalars(t);
  const bool has_colon = t.find(':') != std::string::npos;
  struct Suffix {
    std::string_view text;
    // One more than the suffix's own length, so something must stand before it. A bare "m"
    // therefore falls through and is refused as minutes.
    std::size_t min_chars;
    std::uint32_t factor;
    std::string_view unit;
  };
  constexpr Suffix kSuffixes[] = {{"min", 4, 60, "minuter"},
                                  {"m", 2, 60, "minuter"},
                                  {"sek", 4, 1, "sekunder"},
                                  {"s", 2, 1, "sekunder"}};
  for (const Suffix& suffix : kSuffixes) {
    if (!t.ends_with(suffix.text) || chars < suffix.min_chars) continue;
    const std::string_view before = std::string_view(t).substr(0, t.size() - suffix.text.size());
    // A colon before the suffix leaves the text to the clock branch, where "1:5m" fails on its
    // seconds part "5m".
    if (before.find(':') != std::string_view::npos) continue;
    auto number = read_time_part(before, suffix.unit);
    if (!number) return fail(number.error());
    return std::optional<std::uint32_t>(saturating_mul(*number, suffix.factor));
  }
  if (!has_colon) {
    auto minutes = read_time_part(t, "minuter");
    if (!minutes) return fail(minutes.error());
    return std::optional<std::uint32_t>(saturating_mul(*minutes, 60));
  }

  std::vector<std::string_view> parts;
  std::string_view rest = t;
  for (;;) {
    const std::size_t colon = rest.find(':');
    // With no colon left, substr takes the whole remainder, so the last part is stored before the
    // loop ends. The views point into t, which must stay unchanged while they are used.
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (parts.size() >= 4) return fail(std::string("använd t.ex. 10:00 eller 20:00"));
  if (parts.size() == 3) {
    auto hours = read_time_part(parts[0], "timmar");
    if (!hours) return fail(hours.error());
    auto minutes = read_time_part(parts[1], "minuter");
    if (!minutes) return fail(minutes.error());
    auto seconds = read_time_part(parts[2], "sekunder");
    if (!seconds) return fail(seconds.error());
    // This check must come before the sum: with minutes at most 59, the plain product below is at
    // most 3540 and cannot overflow.
    if (*minutes >= 60 || *seconds >= 60) return fail(std::string("minuter och sekunder måste vara 0–59"));
    return std::optional<std::uint32_t>(
        saturating_add(saturating_add(saturating_mul(*hours, 3600), *minutes * 60), *seconds));
  }
  // Exactly two parts remain here, since text without a colon was handled above. Minutes have no
  // upper limit in this form: "90:00" is 5400 seconds.
  auto minutes = read_time_part(parts[0], "minuter");
  if (!minutes) return fail(minutes.error());
  auto seconds = read_time_part(parts[1], "sekunder");
  if (!seconds) return fail(seconds.error());
  if (*seconds >= 60) return fail(std::string("sekunder måste vara 0–59"));
  return std::optional<std::uint32_t>(saturating_add(saturating_mul(*minutes, 60), *seconds));
}

}  // namespace zx::presenter
