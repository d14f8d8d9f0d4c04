// The NDI worker's picture work: BGRA to P216 per HDR mode (720p, every tick while HDR is sent),
// P216 to BGRA (a received 1080p picture), one whole tick against the stand-in runtime (sending
// HDR and receiving a 720p P216 picture), and the worker's tick rate over a run (its length in
// seconds from ZX_NDI_RATE_SECONDS, 2 by default).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "video/fake_ndi/fake_ndi.h"
#include "video/ndi_sender.h"

namespace zx::video {
namespace {

using testing::FakeNdi;

std::vector<std::uint8_t> test_picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
  return pixels;
}

void BM_BgraToP216(benchmark::State& state) {
  const auto hdr = static_cast<NdiHdrMode>(state.range(0));
  const auto pixels = test_picture(1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(bgra_to_p216(pixels, 1280, 720, hdr));
  state.SetLabel(hdr == NdiHdrMode::Hlg ? "hlg" : "pq");
}
BENCHMARK(BM_BgraToP216)->Arg(static_cast<int>(NdiHdrMode::Hlg))->Arg(static_cast<int>(NdiHdrMode::Pq))
    ->Unit(benchmark::kMillisecond);

void BM_P216ToBgra1080p(benchmark::State& state) {
  const auto p216 = bgra_to_p216(test_picture(1920, 1080), 1920, 1080, NdiHdrMode::Hlg);
  for (auto _ : state) benchmark::DoNotOptimize(p216_to_bgra(p216, 1920, 1080, 3840));
}
BENCHMARK(BM_P216ToBgra1080p)->Unit(benchmark::kMillisecond);

presenter::PresenterSnapshot slide() {
  presenter::PresenterSnapshot snapshot;
  snapshot.title = "Psalm 1";
  snapshot.label = "Vers 1";
  snapshot.lines = {"Bred dina vida vingar", "o Jesus över mig", "och låt mig stilla vila", "i ve och väl hos dig"};
  snapshot.index = 1;
  snapshot.total = 4;
  return snapshot;
}

std::shared_ptr<NdiState> runtime_state(const FakeNdi& fake) {
  auto state = start_ndi("send", Environment{{"ZINTRA_NDI_LIB", fake.path}, {"ZINTRA_NDI_HDR", "pq"}},
                         [](const std::string&, const std::string&) { return true; });
  fake.set_logging(false);
  fake.set_sources("Kamera\n");
  ndi_sender_loop(*state, slide());
  (void)set_ndi_receive(*state, "Kamera");
  return state;
}

// One tick: the sources, a P216 picture and a tone sent, a P216 picture received and converted.
void BM_TickSendingAndReceivingHdr(benchmark::State& state) {
  FakeNdi fake;
  auto ndi = runtime_state(fake);
  const auto received = bgra_to_p216(test_picture(1280, 720), 1280, 720, NdiHdrMode::Pq);
  const auto snapshot = slide();
  for (auto _ : state) {
    state.PauseTiming();
    fake.queue_video(ndi_sdk::kFourCcP216, 1280, 720, 2560, received);
    state.ResumeTiming();
    ndi_sender_loop(*ndi, snapshot);
  }
}
BENCHMARK(BM_TickSendingAndReceivingHdr)->Unit(benchmark::kMillisecond);

// The real worker thread against the stand-in runtime: ticks a second over the run.
void BM_WorkerTickRate(benchmark::State& state) {
  const char* seconds_text = std::getenv("ZX_NDI_RATE_SECONDS");
  const double seconds = seconds_text != nullptr ? std::atof(seconds_text) : 2.0;
  FakeNdi fake;
  for (auto _ : state) {
    auto ndi = runtime_state(fake);
    const Shared<presenter::Presenter> presenter(presenter::new_presenter("Gudstjänst"));
    const auto sent_before = fake.video_sent();
    const auto started = std::chrono::steady_clock::now();
    attach_ndi_presenter(ndi, presenter);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto sent = fake.video_sent() - sent_before;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    signal_ndi_stop(*ndi);
    state.counters["ticks_per_s"] = sent / elapsed.count();
  }
}
BENCHMARK(BM_WorkerTickRate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace zx::video
