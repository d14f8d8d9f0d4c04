#pragma once
// The status of the broadcast engine: what every stream endpoint answers and the room and camera
// pages read.
//
//   StreamStatus status = stream_status(hub);          // environment read now
//   std::string json = write_stream_status(status);    // compact, keys in their fixed order
//
// The stream key itself is never part of it, only whether one is set.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/json/record.h"
#include "video/sources.h"

namespace zx::video {

class StreamHub;
struct StreamState;

// An outside camera that gives no picture while the broadcast runs, and why ("kamera 2 ger ingen
// bild: ffmpeg avslutades (kod 1): Input/output error", "kamera 2 står still: ingen bild sedan
// 17:02:13 (6 s)").
struct CameraWithoutPicture {
  std::uint8_t id = 0;
  std::string reason;
};

inline auto json_record(json::Tag<CameraWithoutPicture>) {
  using C = CameraWithoutPicture;
  return json::record<C>("CameraWithoutPicture", json::required("id", &C::id), json::required("reason", &C::reason));
}

struct StreamStatus {
  bool ffmpeg = false;
  bool running = false;
  std::uint64_t uptime_secs = 0;
  VideoSource video;
  AudioSource audio;
  std::vector<CameraSlot> cameras;  // on_air set for the active camera only
  std::uint64_t active_camera_id = 1;
  std::uint32_t audio_delay_ms = 0;
  std::string encoder;
  std::string encoder_active;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool backup = false;
  bool hls = false;
  std::string hls_url = "/live/stream.m3u8";
  std::optional<std::string> file;
  std::optional<std::string> sdi_output;
  std::optional<std::string> multicast;
  std::string lan_ip;
  bool stream_key_set = false;
  std::string stream_url;
  std::string log;
  // Pictures of the running or last broadcast: written to the encoder, and let go because the
  // encoder was still busy with the one before.
  std::uint64_t frames = 0;
  std::uint64_t frames_dropped = 0;
  std::optional<std::string> error;
  // What the operator should know while it runs: what the start left out, and an encoder that
  // does not keep up (stream_hint). None once it is stopped.
  std::optional<std::string> hint;
  // While it runs: whether the broadcast carries sound ("audio" is the configured source, which a
  // start leaves out when its device does not open).
  std::optional<bool> audio_on_air;
  // While it runs: the cameras (by id) whose outside input (a capture card, a network or phone
  // stream) delivers pictures now; a card that is absent or a stream that does not come is not
  // among them.
  std::optional<std::vector<std::uint8_t>> video_on_air;
  // While it runs: the outside cameras that give no picture, each with its reason (also in
  // "hint"); "video_off_air", after "video_on_air".
  std::optional<std::vector<CameraWithoutPicture>> video_off_air;
};

// The members in this order; the optional ones are left out when they have no value.
inline auto json_record(json::Tag<StreamStatus>) {
  using S = StreamStatus;
  return json::record<S>(
      "StreamStatus", json::required("ffmpeg", &S::ffmpeg), json::required("running", &S::running),
      json::required("uptime_secs", &S::uptime_secs), json::required("video", &S::video),
      json::required("audio", &S::audio), json::required("cameras", &S::cameras),
      json::required("active_camera_id", &S::active_camera_id), json::required("audio_delay_ms", &S::audio_delay_ms),
      json::required("encoder", &S::encoder), json::required("encoder_active", &S::encoder_active),
      json::required("width", &S::width), json::required("height", &S::height), json::required("fps", &S::fps),
      json::required("backup", &S::backup), json::required("hls", &S::hls), json::required("hls_url", &S::hls_url),
      json::optional_omitted("file", &S::file), json::optional_omitted("sdi_output", &S::sdi_output),
      json::optional_omitted("multicast", &S::multicast), json::required("lan_ip", &S::lan_ip),
      json::required("stream_key_set", &S::stream_key_set), json::required("stream_url", &S::stream_url),
      json::required("log", &S::log), json::required("frames", &S::frames),
      json::required("frames_dropped", &S::frames_dropped), json::optional_omitted("error", &S::error),
      json::optional_omitted("hint", &S::hint), json::optional_omitted("audio_on_air", &S::audio_on_air),
      json::optional_omitted("video_on_air", &S::video_on_air),
      json::optional_omitted("video_off_air", &S::video_off_air));
}

// The share of pictures dropped (whole per cent) from which the status says the encoder does not
// keep up, and the least number of pictures it judges.
inline constexpr std::uint64_t kDroppedHintPercent = 5;
inline constexpr std::uint64_t kDroppedHintMinimum = 30;

// The start's note, and "kodaren hinner inte med: N % av bilderna har hoppats över" once at least
// kDroppedHintPercent of the pictures (and kDroppedHintMinimum in all) were let go; joined with
// " · ", none when there is neither.
std::optional<std::string> stream_hint(const std::string& start_note, std::uint64_t frames,
                                       std::uint64_t dropped);

// The address posted to when ZINTRA_STREAM_URL is not a usable RTMP address.
inline constexpr const char* kDefaultStreamUrl = "rtmp://a.rtmp.youtube.com/live2";

// ZINTRA_STREAM_KEY trimmed; none when unset, not UTF-8 or blank.
std::optional<std::string> read_stream_key(const Environment& env);
// ZINTRA_STREAM_URL trimmed and without trailing "/", when it then starts with rtmp:// or
// rtmps://; else the default.
std::string read_stream_url(const Environment& env);

// This computer's address on its network: the local address of a UDP socket "connected" to a
// public address (nothing is sent); "127.0.0.1" when there is no route.
std::string lan_address();
// lan_address() as probed within the last two seconds (probed now when it is older); the
// status's "lan_ip".
std::string recent_lan_address();

// Copies the state under the hub's state lock; the address and `env` are read after it is released.
StreamStatus stream_status(const StreamHub& hub, const Environment& env);
// The same with the process's environment as it is now.
StreamStatus stream_status(const StreamHub& hub);
// stream_status(hub) for a caller that must not wait (the server's I/O thread): none at once
// while another thread holds the hub's state or the process's environment (a start, a child
// process being spawned). The LAN probe, every two seconds, is a few system calls that do not wait.
std::optional<StreamStatus> try_stream_status(const StreamHub& hub);
// For a caller that holds the hub's state lock already.
StreamStatus stream_status_of(const StreamHub& hub, const StreamState& state, const Environment& env);

// One compact object, written by its record.
std::string write_stream_status(const StreamStatus& status);

}  // namespace zx::video
