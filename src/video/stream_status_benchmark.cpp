// The stream status as every stream endpoint answers it, which the room and camera pages poll: a
// running broadcast with its three cameras, a file, the hint and the cameras on and off the air.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "video/sources.h"
#include "video/stream_status.h"

namespace zx::video {
namespace {

StreamStatus running_status() {
  StreamStatus status;
  status.ffmpeg = true;
  status.running = true;
  status.uptime_secs = 3725;
  status.video = CaptureDevice{"/dev/video0"};
  status.audio = Device{"hw:X32"};
  status.cameras = default_camera_slots();
  status.cameras[0].on_air = true;
  status.encoder = "libx264";
  status.encoder_active = "libx264";
  status.width = 1920;
  status.height = 1080;
  status.fps = 30;
  status.backup = true;
  status.hls = true;
  status.file = "live-2026-12-14-1.mp4";
  status.lan_ip = "192.168.1.20";
  status.stream_key_set = true;
  status.stream_url = "rtmp://a.rtmp.youtube.com/live2";
  status.log = std::string(400, 'x');
  status.frames = 111750;
  status.frames_dropped = 12;
  status.hint = "kamera 3 ger ingen bild: ffmpeg avslutades (kod 1): Input/output error";
  status.audio_on_air = true;
  status.video_on_air = std::vector<std::uint8_t>{1, 2};
  status.video_off_air =
      std::vector<CameraWithoutPicture>{{3, "kamera 3 ger ingen bild: ffmpeg avslutades (kod 1): Input/output error"}};
  return status;
}

void BM_StreamStatusJson(benchmark::State& state) {
  const StreamStatus status = running_status();
  for (auto _ : state) {
    std::string json = write_stream_status(status);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_StreamStatusJson);

}  // namespace
}  // namespace zx::video
