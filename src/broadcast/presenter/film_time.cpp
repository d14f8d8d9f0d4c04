/*
 * Builds clock text from whole seconds, and a range phrase whose ends go through that same
 * formatter.
 */
#include "broadcast/presenter/film_time.h"

namespace zx::broadcast::presenter {
namespace {

// The value must be below 100, or the tens digit runs past '9'; both callers pass a remainder of
// 60.
void append_two_digits(std::string& out, std::uint32_t value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string format_duration(std::uint32_t seconds) {
  const std::uint32_t hours = seconds / 3600;
  // For 3725, 3725 / 60 is 62 and 62 % 60 leaves 2, giving "1:02:05".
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

}  // namespace zx::broadcast::presenter
