#pragma once
// The `ffmpeg` argument lists of a broadcast: one decoder per outside camera, one encoder.
//
//   camera_input_args(slot, 30);   // {2, {"-hide_banner", ..., "-i", "srt://0.0.0.0:9001?mode=listener",
//                                  //      "-an", ..., "-f", "rawvideo", "pipe:1"}}, or none
//   build_encoder_args(plan);      // raw BGRA on pipe:0, sound, one filter graph, one encode that
//                                  // the tee muxer hands to every file and network output
//
// Every list is passed to the child as an argument vector; device names and addresses have been
// checked by the stream configuration (stream_config.h) and go in as single arguments.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "video/sources.h"

namespace zx::video {

// How local capture devices are opened: DirectShow names, or Video4Linux2 device paths.
enum class CapturePlatform { Windows, Other };
#ifdef _WIN32
inline constexpr CapturePlatform kCapturePlatform = CapturePlatform::Windows;
#else
inline constexpr CapturePlatform kCapturePlatform = CapturePlatform::Other;
#endif

// The camera's id and the decoder's arguments (after the program name), or none for the test
// picture and the web camera, which the compositor feeds itself. The decoder writes 1280x720 BGRA
// pictures back to back on its standard output at `fps`.
std::optional<std::pair<std::uint8_t, std::vector<std::string>>> camera_input_args(
    const CameraSlot& slot, std::uint32_t fps, CapturePlatform platform = kCapturePlatform);

struct EncoderPlan {
  std::string encoder = "libx264";  // "libx264", "h264_nvenc", "h264_qsv" or "h264_amf"
  std::optional<std::string> audio_device;  // an ALSA capture device; none for silence
  std::optional<std::string> rtmp_url;      // the whole address, key included
  std::optional<std::string> rtmp_tc_url;   // what the server is told it was reached at (through a relay)
  std::optional<std::filesystem::path> mp4_path;
  std::optional<std::filesystem::path> hls_playlist;  // segments go beside it
  std::optional<std::string> multicast;               // "udp://239.x.x.x:port"
  std::optional<std::string> sdi_device;              // DeckLink output
  std::uint32_t audio_delay_ms = 200;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
};

// The encoder's arguments after the program name. The pictures come raw from standard input and
// are stamped by the clock as they arrive (a slow encoder loses pictures, never time). One encode
// goes through ffmpeg's tee muxer to RTMP, MP4, HLS and multicast; each output is dropped alone
// when it fails (a refused stream, a full disk), so the others go on. The SDI output takes the
// unencoded picture.
// With only the SDI output (which carries no sound) there is no sound input and no sound chain at
// all: an unmapped sound chain makes ffmpeg refuse the graph.
std::vector<std::string> build_encoder_args(const EncoderPlan& plan);

// The tee muxer's outputs in order (RTMP, MP4, HLS, multicast), each "[options]name", unescaped.
std::vector<std::string> tee_slaves(const EncoderPlan& plan);
// Escapes an option value inside a tee output's "[...]" (taken apart once more than the output).
std::string escape_tee_value(std::string_view text);
// Escapes one whole tee output for the "|"-separated list.
std::string escape_tee_slave(std::string_view text);

// Appends one encoded output's mapping, video and sound arguments.
void encoder_output_args(std::vector<std::string>& args, const std::string& encoder, std::uint32_t fps,
                         const std::string& video_label, const std::string& audio_label);

}  // namespace zx::video
