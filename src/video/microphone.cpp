/*
 * Records a few seconds of sound with ffmpeg and returns the WAV bytes, and picks a video encoder
 * from what the ffmpeg probe found. choose_listen_source settles on a device or silence, and
 * capture_microphone takes that choice through version check, name check, private folder, child
 * process and reading back. The file is read only after ffmpeg has exited without an error. The
 * encoder functions keep no state here and build on the shared probe's answer.
 */
#include "video/microphone.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/ascii.h"
#include "core/read_capped.h"
#include "core/temp_dir.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "video/stream_config.h"
#include "video/stream_hub.h"
#include "video/stream_run.h"

namespace zx::video {
namespace {

constexpr std::uint64_t kWavCap = 8u << 20;  // 12 s of 16 kHz mono is 384 KB

}  // namespace

CaptureSource choose_listen_source(const SermonRecorder& recorder, const std::optional<std::string>& requested) {
  // The recorder's device wins even when the request asks for silence.
  if (recorder.device) return Device{*recorder.device};
  const std::string trimmed(trim_white_space(requested.value_or("")));
  const std::string lower = ascii_lower(trimmed);
  if (trimmed.empty() || lower == "demo" || lower == "silence") return Silent{};
  // Uses the trimmed text, not `lower`, so the device name keeps its letter case.
  return Device{trimmed};
}

std::vector<std::string> build_microphone_args(const CaptureSource& source, std::uint32_t seconds,
                                               const std::string& output) {
  // 0 becomes 3 and 60 becomes 12.
  const std::string d = std::to_string(std::clamp<std::uint32_t>(seconds, 3, 12));
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y"};
  if (const auto* device = std::get_if<Device>(&source)) {
    args.insert(args.end(), {"-f", "alsa", "-i", device->device, "-t", d});
  } else {
    // anullsrc never ends by itself, so the -t before its -i is what stops ffmpeg. For a device -t
    // follows the input and limits the output instead.
    args.insert(args.end(), {"-t", d, "-f", "lavfi", "-i", "anullsrc=channel_layout=mono:sample_rate=16000"});
  }
  args.insert(args.end(), {"-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", output});
  return args;
}

Result<std::string, std::string> capture_microphone(const CaptureSource& source, std::uint32_t seconds,
                                                    const std::string& program, const FfmpegProbeBounds& bounds) {
  switch (ask_ffmpeg_version(program, bounds)) {
    case FfmpegVerdict::Missing:
      return fail(std::string("ffmpeg saknas (behövs för att lyssna)"));
    case FfmpegVerdict::Hung:
      return fail(std::string(kFfmpegHungText) + " (behövs för att lyssna)");
    case FfmpegVerdict::Usable:
    // A slow or unclear answer is no refusal: the recording is tried, and its own failure is
    // reported below.
    case FfmpegVerdict::Slow:
    case FfmpegVerdict::Unknown:
      break;
  }
  if (const auto* device = std::get_if<Device>(&source)) {
    // Done before the name becomes an ffmpeg argument and before a folder is made.
    auto checked = check_device_name(device->device, "ogiltig ljudkälla");
    if (!checked) return fail(checked.error());
  }
  // A private folder (0700, unpredictable name), removed on every path.
  auto folder = make_owned_temp_dir("zintra-whisper-");
  if (!folder) return fail("kunde inte läsa inspelningen: " + display_text(folder.error()));
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // A clock set before 1970 gives a negative count, which is held to 0.
  const auto file = folder->path() / ("zintra-whisper-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(std::max<std::int64_t>(0, nanos)) + ".wav");
  auto child = ChildProcess::spawn(program, build_microphone_args(source, seconds, file.string()),
                                   {.pipe_stderr = true});
  if (!child) return fail("kunde inte starta ffmpeg: " + display_text(child.error()));
  // Must come before the wait: with nobody reading, a full pipe would block ffmpeg, and the wait
  // would not end.
  const std::string errors = read_pipe_to_end(child->stderr_fd());
  child->close_stderr();
  if (child->wait() != 0) {
    const std::string text(trim_white_space(decode_utf8_lossy(errors)));
    if (text.empty()) return fail(std::string("kunde inte öppna mikrofonen"));
    return fail("kunde inte lyssna: " + text);
  }
  auto bytes = read_file_capped(file, kWavCap);
  if (!bytes) return fail("kunde inte läsa inspelningen: " + display_text(bytes.error()));
  // A plain WAV header alone takes 44 bytes, so anything shorter cannot hold sound.
  if (bytes->size() < 44) return fail(std::string("inspelningen blev tom"));
  return std::move(*bytes);
}

VideoEncoderProbe video_encoder_of(const FfmpegProbe& ffmpeg) {
  VideoEncoderProbe result{ffmpeg.usable, "", ffmpeg.hung, ffmpeg.slow};
  // The order decides: a listing with both names gives libx264. With neither, the encoder stays
  // empty even if ffmpeg is usable.
  if (ffmpeg.encoders.find("libx264") != std::string::npos) {
    result.encoder = "libx264";
  } else if (ffmpeg.encoders.find("mpeg4") != std::string::npos) {
    result.encoder = "mpeg4";
  }
  return result;
}

VideoEncoderProbe probe_video_encoder() {
  // The latest answer: one that found ffmpeg missing or hung is renewed in the background.
  if (const auto answer = ffmpeg_probe_answer()) return video_encoder_of(*answer);
  return video_encoder_of(shared_ffmpeg_probe());
}

}  // namespace zx::video
