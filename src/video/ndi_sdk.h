#pragma once
// The C interface of the NDI runtime as this program uses it: the records it passes to and gets
// from the runtime, and the types of the entry points it looks up. Declared here from what the
// program relies on (field by field, in the runtime's order) rather than taken from the
// vendor's header, which is not installed here. The test runtime (fake_ndi/) is built from this
// same header, so the layout is checked against it only.
#include <cstdint>

namespace zx::video::ndi_sdk {

// A four-character picture format code: the characters from the lowest byte up.
constexpr std::uint32_t four_cc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
inline constexpr std::uint32_t kFourCcBgra = four_cc('B', 'G', 'R', 'A');
inline constexpr std::uint32_t kFourCcBgrx = four_cc('B', 'G', 'R', 'X');
inline constexpr std::uint32_t kFourCcRgba = four_cc('R', 'G', 'B', 'A');
inline constexpr std::uint32_t kFourCcRgbx = four_cc('R', 'G', 'B', 'X');
inline constexpr std::uint32_t kFourCcP216 = four_cc('P', '2', '1', '6');
inline constexpr std::uint32_t kFourCcUyvy = four_cc('U', 'Y', 'V', 'Y');

// What a capture delivered.
inline constexpr std::int32_t kFrameTypeNone = 0;
inline constexpr std::int32_t kFrameTypeVideo = 1;
inline constexpr std::int32_t kFrameTypeAudio = 2;

inline constexpr std::int32_t kFrameFormatProgressive = 1;
// "Let the runtime fill in the time code."
inline constexpr std::int64_t kTimecodeSynthesize = INT64_MAX;

// Receiver colour formats and bandwidths.
inline constexpr std::int32_t kColorFormatBgrxBgra = 0;
inline constexpr std::int32_t kColorFormatFastest = 100;
inline constexpr std::int32_t kBandwidthLowest = 0;
inline constexpr std::int32_t kBandwidthHighest = 100;

struct Source {
  const char* p_ndi_name = nullptr;
  const char* p_url_address = nullptr;
};

struct FindSettings {
  bool show_local_sources = true;
  const char* p_groups = nullptr;
  const char* p_extra_ips = nullptr;
};

struct SendSettings {
  const char* p_ndi_name = nullptr;
  const char* p_groups = nullptr;
  bool clock_video = true;
  bool clock_audio = false;
};

struct ReceiveSettings {
  Source source_to_connect_to;
  std::int32_t color_format = kColorFormatBgrxBgra;
  std::int32_t bandwidth = kBandwidthHighest;
  bool allow_video_fields = false;
  const char* p_ndi_recv_name = nullptr;
};

struct VideoFrame {
  std::int32_t xres = 0;
  std::int32_t yres = 0;
  std::uint32_t four_cc = 0;
  std::int32_t frame_rate_n = 0;
  std::int32_t frame_rate_d = 0;
  float picture_aspect_ratio = 0;
  std::int32_t frame_format_type = kFrameFormatProgressive;
  std::int64_t timecode = kTimecodeSynthesize;
  std::uint8_t* p_data = nullptr;
  std::int32_t line_stride_in_bytes = 0;
  const char* p_metadata = nullptr;
  std::int64_t timestamp = 0;
};

struct AudioFrame {
  std::int32_t sample_rate = 0;
  std::int32_t no_channels = 0;
  std::int32_t no_samples = 0;
  std::int64_t timecode = kTimecodeSynthesize;
  float* p_data = nullptr;
  std::int32_t channel_stride_in_bytes = 0;
  const char* p_metadata = nullptr;
  std::int64_t timestamp = 0;
};

// Captures pass a metadata frame only as "none" here; the pointer type stays opaque.
struct MetadataFrame;

// Frame counts of a receiver (total or dropped); the metadata count is read by no one but is
// part of the record the runtime fills.
struct Performance {
  std::int64_t video_frames = 0;
  std::int64_t audio_frames = 0;
  std::int64_t metadata_frames = 0;
};

// Frames waiting in a receiver's queue.
struct Queue {
  std::int32_t video_frames = 0;
  std::int32_t audio_frames = 0;
  std::int32_t metadata_frames = 0;
};

using Instance = void*;

extern "C" {
using InitializeFn = bool (*)();
using VersionFn = const char* (*)();
using FindCreateFn = Instance (*)(const FindSettings*);
using FindDestroyFn = void (*)(Instance);
using FindGetCurrentSourcesFn = const Source* (*)(Instance, std::uint32_t*);
using SendCreateFn = Instance (*)(const SendSettings*);
using SendDestroyFn = void (*)(Instance);
using SendVideoFn = void (*)(Instance, const VideoFrame*);
using SendAudioFn = void (*)(Instance, const AudioFrame*);
using SendGetConnectionsFn = std::int32_t (*)(Instance, std::uint32_t);
using ReceiveCreateFn = Instance (*)(const ReceiveSettings*);
using ReceiveDestroyFn = void (*)(Instance);
using ReceiveConnectFn = void (*)(Instance, const Source*);
using ReceiveCaptureFn = std::int32_t (*)(Instance, VideoFrame*, AudioFrame*, MetadataFrame*, std::uint32_t);
using ReceiveFreeVideoFn = void (*)(Instance, const VideoFrame*);
using ReceiveFreeAudioFn = void (*)(Instance, const AudioFrame*);
using ReceivePerformanceFn = void (*)(Instance, Performance*, Performance*);
using ReceiveQueueFn = void (*)(Instance, Queue*);
}

}  // namespace zx::video::ndi_sdk
