// A demo session at speed 60: one second of paced synthetic speech through the segmenter, the
// scripted recogniser, the bus and the translation thread, until both threads have ended.
#include <benchmark/benchmark.h>

#include <chrono>

#include "translation/caption.h"
#include "translation/demo_sources.h"
#include "translation/engine.h"
#include "translation/event_bus.h"

namespace {

using namespace zx::translation;

// Answers as the demo translation does.
class PrefixTranslator final : public CaptionTranslator {
 public:
  CaptionLine translate(const Segment& segment, std::string_view target) override {
    CaptionLine line;
    line.lang = std::string(target);
    line.text = "[demo " + std::string(target) + "] " + segment.text;
    line.segment_id = segment.id;
    line.rtl = is_rtl_language(target);
    return line;
  }
};

void BM_DemoSessionAtSpeed60(benchmark::State& state) {
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto parts = demo_engine_parts(60.0, std::make_shared<PrefixTranslator>());
    if (!parts) {
      state.SkipWithError("demo parts failed");
      break;
    }
    auto records = std::make_shared<SessionRecords>();
    EngineHandle engine =
        start_live_engine({"fa", "ar", "es"}, std::move(*parts), std::make_shared<EventBus>(), records);
    for (const auto& thread : engine.threads) thread.wait();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    lines = records->translations.size();
  }
  state.counters["caption_lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_DemoSessionAtSpeed60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
