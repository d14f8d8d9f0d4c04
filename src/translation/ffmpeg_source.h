#pragma once
// A frame source that reads sound through an `ffmpeg` child process: a capture device (ALSA) or a
// file, converted to mono 16 kHz signed 16-bit samples on ffmpeg's standard output and cut into
// 640-byte frames.
//
//   auto input = alsa_device_input("hw:X32");                  // refuses "-x", spaces, ...
//   FfmpegFrameSource source(*input);
//   auto frame = source.next_frame();   // frame, none at the end, or Ffmpeg / NoData
//
// ffmpeg starts on the first next_frame and is killed and reaped when the source is destroyed.
// When it ends with an error, the error is the tail of what it wrote on standard error. When its
// output stays empty for the no-data time, the source fails with NoData.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "translation/frame_source.h"

namespace zx::translation {

// The input arguments of the ffmpeg command line.
struct FfmpegInput {
  std::vector<std::string> args;
};

// "-f", "alsa", "-i", device. A device name must not start with "-" and may hold only ASCII
// letters, digits and "_-:,.=@" (at most 128 bytes); others fail with a Device error.
Result<FfmpegInput, AudioError> alsa_device_input(std::string_view device);
// "-i", "file:" + path: a sound file read as fast as ffmpeg decodes it.
FfmpegInput file_input(const std::filesystem::path& file);

// The whole argument list after "ffmpeg": quiet, no console input, the input, then
// "-ac", "1", "-ar", "16000", "-f", "s16le", "pipe:1".
std::vector<std::string> build_capture_args(const FfmpegInput& input);

class FfmpegFrameSource : public FrameSource {
 public:
  explicit FfmpegFrameSource(FfmpegInput input,
                             std::chrono::milliseconds no_data_after = std::chrono::seconds(5));
  ~FfmpegFrameSource() override;

  Result<std::optional<AudioFrame>, AudioError> next_frame() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zx::translation
