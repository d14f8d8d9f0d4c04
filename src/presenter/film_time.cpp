/*
 * Turns clip times in seconds into text for people and for media addresses, and reduces other
 * strings to digits or printable characters. format_clip_range builds on format_duration, while
 * media_url_with_clip writes bare seconds after "#t=". The functions share no state, and each
 * builds its result anew.
 */
#include "presenter/film_time.h"

#include "core/ascii.h"
#include "core/utf8.h"

namespace zx::presenter {
namespace {

// The value must be below 100, or the first character is no longer a digit.
void append_two_digits(std::string& out, std::uint32_t value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string format_duration(std::uint32_t seconds) {
  const std::uint32_t hours = seconds / 3600;
  // The remainder drops full hours: 3723 seconds are 62 minutes, so 2, giving "1:02:03".
  const std::uint32_t minutes = seconds / 60 % 60;
  std::string text;
  if (hours > 0) {
    text = std::to_string(hours) + ":";
    append_two_digits(text, minutes);
  } else {
    text = std::to_string(seconds / 60);
  }
  text += ':';
  append_two_digits(text, seconds % 60);
  return text;
}

std::optional<std::string> format_clip_range(const services::PackageClip& range) {
  if (range.start && range.end) return format_duration(*range.start) + "\u2013" + format_duration(*range.end);
  if (range.start) return "från " + format_duration(*range.start);
  if (range.end) return "till " + format_duration(*range.end);
  return std::nullopt;
}

std::string media_url_with_clip(std::string_view address, const services::PackageClip& range) {
  std::string url(address);
  if (range.start && range.end) {
    url += "#t=" + std::to_string(*range.start) + "," + std::to_string(*range.end);
  } else if (range.start) {
    url += "#t=" + std::to_string(*range.start);
  } else if (range.end) {
    // An open start is written as 0, so an end of 90 gives "#t=0,90".
    url += "#t=0," + std::to_string(*range.end);
  }
  return url;
}

std::string compact_timestamp(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (is_ascii_digit(c) || c == 'T') compact += c;
  }
  return compact;
}

std::string take_printable_chars(std::string_view text, std::size_t count) {
  std::string taken;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < text.size() && kept < count;) {
    const Utf8Step step = next_utf8(text, pos);
    const char32_t c = step.scalar;
    // Control characters are skipped without counting towards the limit.
    if (!(c <= 0x1F || (c >= 0x7F && c <= 0x9F))) {
      append_utf8(taken, c);
      ++kept;
    }
    pos += step.length;
  }
  return taken;
}

}  // namespace zx::presenter
