// An hour of 16 kHz speech-like audio (the demo signal sixty times over) measured and cut into
// utterances, frame by frame as the speech thread does it.
#include <benchmark/benchmark.h>

#include <vector>

#include "translation/demo_speech.h"
#include "translation/voice_segmenter.h"

namespace {

using namespace zx::translation;

// The frames are built on the first call and kept, and both benchmarks call this before their
// timed loops, so the synthesis is not timed.
const std::vector<AudioFrame>& hour_of_frames() {
  static const std::vector<AudioFrame> frames = [] {
    std::vector<AudioFrame> out;
    const std::vector<std::int16_t> minute = synthesize_demo_speech();
    out.reserve(60 * minute.size() / kFrameSamples);
    for (int m = 0; m < 60; ++m) {
      // The inner loop runs until this speech has no frame left, so each minute starts a new one
      // at 0.
      SyntheticSpeech speech{minute, 0};
      while (auto frame = next_synthetic_frame(speech)) out.push_back(*frame);
    }
    return out;
  }();
  return frames;
}

void BM_SegmentHour(benchmark::State& state) {
  const auto& frames = hour_of_frames();
  std::uint64_t utterances = 0;
  for (auto _ : state) {
    // A new segmenter for each iteration keeps an open utterance, the clock or a continuation from
    // leaking into the next pass.
    VoiceSegmenter segmenter(clamp_engine_config(EngineConfig{}));
    std::vector<VoiceEvent> events;
    float level = 0;
    // Reset on each pass, so the reported counter is for one hour and not the sum over the
    // iterations.
    utterances = 0;
    for (const AudioFrame& frame : frames) {
      level = static_cast<float>(frame_level_db(frame));
      events.clear();
      // This overload appends, so without the clear above earlier End events would be counted
      // again. Nothing is flushed: an utterance still open after the last frame is not counted.
      segmenter.push_frame(frame, events);
      for (const VoiceEvent& e : events) utterances += e.kind == VoiceEvent::Kind::End;
    }
    benchmark::DoNotOptimize(level);
  }
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["utterances"] = static_cast<double>(utterances);
}
BENCHMARK(BM_SegmentHour)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FrameLevel(benchmark::State& state) {
  const auto& frames = hour_of_frames();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame_level_db(frames[i]));
    i = (i + 1) % frames.size();
  }
}
BENCHMARK(BM_FrameLevel);

}  // namespace
