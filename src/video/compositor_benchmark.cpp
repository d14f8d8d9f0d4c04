// One compositor tick at 720p (a test camera fed, the camera on air taken, the cached slide text
// blended over it, the preview kept) and the blend alone; camera_frames_benchmark.cpp has the
// 720p copy to compare them with.
#include <benchmark/benchmark.h>

#include "video/compositor.h"

namespace zx::video {
namespace {

Shared<presenter::Presenter> singing() {
  Shared<presenter::Presenter> shared;
  auto p = shared.lock();
  model::Slide slide;
  slide.kind = model::ServiceItemKind::Songs;
  slide.title = "Psalm 1";
  slide.body = {"[G]Herre, du har kallat mig", "att följa dig", "i ljus och mörker", "hela vägen"};
  p->slides = {slide};
  p->slide_items = {"1"};
  return shared;
}

void BM_CompositorTick720p(benchmark::State& state) {
  CompositorInputs in;
  in.presenter = singing();
  in.stop = StopToken();
  in.cameras = {CameraSlot{1, "Kamera 1", TestPattern{}, 0, true}};
  in.queues = std::make_shared<CameraQueues>();
  in.web_frames = std::make_shared<WebFrames>();
  in.preview = std::make_shared<ProgramPreview>();
  in.active_camera = std::make_shared<std::atomic<std::size_t>>(1);
  Compositor compositor(in);
  for (auto _ : state) benchmark::DoNotOptimize(compositor.compose());
}
BENCHMARK(BM_CompositorTick720p)->Unit(benchmark::kMillisecond);

void BM_BlendOverlay720p(benchmark::State& state) {
  std::vector<std::uint8_t> picture(kProgramFrameBytes, 90);
  std::vector<std::uint8_t> overlay(kProgramFrameBytes, 0);
  for (std::size_t i = 3; i < overlay.size() / 4; i += 4) overlay[i] = 200;  // a quarter half-covered
  for (auto _ : state) {
    blend_overlay(picture, overlay);
    benchmark::DoNotOptimize(picture.data());
  }
}
BENCHMARK(BM_BlendOverlay720p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::video
