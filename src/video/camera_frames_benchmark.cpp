// The picture work of the stream hub: a phone's 320x180 frame scaled into the hub, the program
// picture as BMP (cached and fresh), the drawn preview BMP, and a 720p copy for comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "video/camera_frames.h"
#include "video/frame_drawing.h"

namespace zx::video {
namespace {

void BM_AcceptCameraFrame320x180(benchmark::State& state) {
  const StreamHub hub(std::nullopt, FfmpegProbe{});
  const std::string rgba(320 * 180 * 4, '\x40');
  for (auto _ : state) benchmark::DoNotOptimize(accept_camera_frame(hub, 2, 320, 180, rgba));
}
BENCHMARK(BM_AcceptCameraFrame320x180)->Unit(benchmark::kMillisecond);

void BM_EncodeBmp720p(benchmark::State& state) {
  const std::string pixels(kProgramFrameBytes, '\x20');
  for (auto _ : state) benchmark::DoNotOptimize(encode_bmp(1280, 720, pixels));
}
BENCHMARK(BM_EncodeBmp720p)->Unit(benchmark::kMillisecond);

// A new picture before every request: one encode each time.
void BM_StreamPreviewNewPicture(benchmark::State& state) {
  const StreamHub hub(std::nullopt, FfmpegProbe{});
  for (auto _ : state) {
    state.PauseTiming();
    store_program_picture(hub, std::vector<std::uint8_t>(kProgramFrameBytes, 7));
    state.ResumeTiming();
    benchmark::DoNotOptimize(encode_stream_preview(hub));
  }
}
BENCHMARK(BM_StreamPreviewNewPicture)->Unit(benchmark::kMillisecond);

// Many screens asking for the same picture: the kept encoding is handed out.
void BM_StreamPreviewSamePicture(benchmark::State& state) {
  const StreamHub hub(std::nullopt, FfmpegProbe{});
  store_program_picture(hub, std::vector<std::uint8_t>(kProgramFrameBytes, 7));
  encode_stream_preview(hub);
  for (auto _ : state) benchmark::DoNotOptimize(encode_stream_preview(hub));
}
BENCHMARK(BM_StreamPreviewSamePicture)->Unit(benchmark::kMillisecond);

void BM_EncodePreviewBmpLowerThird(benchmark::State& state) {
  presenter::PresenterSnapshot s;
  s.title = "Psalm 23";
  s.lines = {"HERREN AR MIN HERDE", "MIG SKALL INTET FATTAS"};
  const BgraFrame frame = compose_frame(s, true);
  for (auto _ : state) benchmark::DoNotOptimize(encode_preview_bmp(frame));
}
BENCHMARK(BM_EncodePreviewBmpLowerThird)->Unit(benchmark::kMillisecond);

void BM_ComposeFullSlide(benchmark::State& state) {
  presenter::PresenterSnapshot s;
  s.title = "Psalm 23";
  s.lines = std::vector<std::string>(8, "HERREN AR MIN HERDE, MIG SKALL INTET FATTAS");
  for (auto _ : state) benchmark::DoNotOptimize(compose_frame(s, false));
}
BENCHMARK(BM_ComposeFullSlide)->Unit(benchmark::kMillisecond);

void BM_Copy720p(benchmark::State& state) {
  const std::vector<std::uint8_t> from(kProgramFrameBytes, 1);
  std::vector<std::uint8_t> to(kProgramFrameBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Copy720p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::video
