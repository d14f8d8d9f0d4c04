#pragma once
// The `ffmpeg` command of a sermon recording: MP3 from a sound device or from silence.
//
//   RecordingPlan plan{"predikan/predikan-2024-05-05.mp3", Device{"hw:X32"}, 128};
//   build_sermon_mp3_args(plan);    // "-f" "alsa" "-i" "hw:X32" "-ac" "2" ... "-y" <output>
//   format_recording_command(plan); // ffmpeg -f alsa -i hw:X32 ... (for showing, never for running)
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "video/sources.h"

namespace zx::video {

// The sound source of an `ffmpeg` recording: a named capture device, or silence (the demo).
using CaptureSource = std::variant<Silent, Device>;

struct RecordingPlan {
  std::filesystem::path output;
  CaptureSource source;
  std::uint32_t bitrate_kbps = 128;
};

// The arguments after "ffmpeg": input, then stereo 44.1 kHz MP3 at the bit rate, overwriting the output.
std::vector<std::string> build_sermon_mp3_args(const RecordingPlan& plan);

// "ffmpeg" and the arguments joined by single spaces; an element holding white space (ASCII or
// Unicode) is put in double quotes with nothing inside escaped.
std::string format_recording_command(const RecordingPlan& plan);

}  // namespace zx::video
