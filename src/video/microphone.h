#pragma once
// A few seconds of the sermon for speech recognition, and the process-wide probe of ffmpeg's
// video encoders (shared with the stream hub's probe: ffmpeg is asked once).
//
//   auto wav = capture_microphone(choose_listen_source(recorder, hardware.x32_audio), 5);
//
// The WAV (16 kHz mono, 16-bit) is written into a private temporary folder and removed again.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "video/ffmpeg_probe.h"
#include "video/recording_command.h"
#include "video/sermon_recorder.h"

namespace zx::video {

struct FfmpegProbe;

// The recorder's device when it has one; else the requested one trimmed, where blank, "demo" and
// "silence" (any case) mean silence.
CaptureSource choose_listen_source(const SermonRecorder& recorder, const std::optional<std::string>& requested);

// The arguments after "ffmpeg" for `seconds` (held to 3..12) into `output`.
std::vector<std::string> build_microphone_args(const CaptureSource& source, std::uint32_t seconds,
                                               const std::string& output);

// The WAV file's bytes. ffmpeg is asked "-version" first within `bounds`: a slow one is waited
// for. Fails with "ffmpeg saknas (behövs för att lyssna)" (it cannot run or fails),
// "ffmpeg svarar inte (behövs för att lyssna)" (it gave nothing within the long bound),
// "ogiltig ljudkälla", "kunde inte starta ffmpeg: ...", "kunde inte lyssna: ...", "kunde inte
// öppna mikrofonen", "kunde inte läsa inspelningen: ..." or "inspelningen blev tom".
Result<std::string, std::string> capture_microphone(const CaptureSource& source, std::uint32_t seconds,
                                                    const std::string& program = "ffmpeg",
                                                    const FfmpegProbeBounds& bounds = {});

struct VideoEncoderProbe {
  bool usable = false;
  std::string encoder;  // "libx264", "mpeg4" or empty
  bool hung = false;    // ffmpeg gave nothing within the probe's long bound
  bool slow = false;    // no answer yet: the probe is past its short bound, still waited for
};
// Computed once per process from the same ffmpeg probe as the stream hub's.
VideoEncoderProbe probe_video_encoder();
// The verdict of one answer of that probe.
VideoEncoderProbe video_encoder_of(const FfmpegProbe& ffmpeg);

}  // namespace zx::video
