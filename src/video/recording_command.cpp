#include "video/recording_command.h"

#include <array>
#include <string_view>

namespace zx::video {
namespace {

// The UTF-8 forms of the white-space characters above ASCII: U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool has_white_space(std::string_view text) {
  constexpr std::array<std::string_view, 18> kWide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
  };
  for (const char c : text) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  }
  for (const auto wide : kWide) {
    if (text.find(wide) != std::string_view::npos) return true;
  }
  return text.find("\xE3\x80\x80") != std::string_view::npos;
}

}  // namespace

std::vector<std::string> build_sermon_mp3_args(const RecordingPlan& plan) {
  std::vector<std::string> args;
  if (const auto* device = std::get_if<Device>(&plan.source)) {
    args = {"-f", "alsa", "-i", device->device};
  } else {
    args = {"-re", "-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=44100"};
  }
  for (const char* arg : {"-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a"}) args.emplace_back(arg);
  args.push_back(std::to_string(plan.bitrate_kbps) + "k");
  // Each packet goes to the file as it is made: the file grows while it records (the status shows
  // its size), and an abrupt end (power, a kill, a crash) loses a moment, not minutes.
  for (const char* arg : {"-flush_packets", "1", "-y"}) args.emplace_back(arg);
  args.push_back(plan.output.string());
  return args;
}

std::string format_recording_command(const RecordingPlan& plan) {
  std::string line = "ffmpeg";
  for (const auto& arg : build_sermon_mp3_args(plan)) {
    line += ' ';
    if (has_white_space(arg)) {
      line += '"' + arg + '"';
    } else {
      line += arg;
    }
  }
  return line;
}

}  // namespace zx::video
