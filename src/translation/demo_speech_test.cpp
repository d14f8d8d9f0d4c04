#include "translation/demo_speech.h"

#include <gtest/gtest.h>

#include <string>

namespace zx::translation {
namespace {

TEST(DemoSpeech, SixtySecondsPlayedOnce) {
  SyntheticSpeech speech = demo_speech();
  ASSERT_EQ(speech.samples.size(), 960'000u);
  std::size_t frames = 0;
  while (next_synthetic_frame(speech)) ++frames;
  EXPECT_EQ(frames, 3000u);
  EXPECT_FALSE(next_synthetic_frame(speech));
  // The same signal every time; the noise comes from the generator seeded with 12345.
  EXPECT_EQ(synthesize_demo_speech(), speech.samples);
  EXPECT_EQ(speech.samples[0], 1);  // (87628868 >> 16) × 2^-15 × 45 = 1.84, toward zero
}

TEST(DemoSpeech, LastFrameIsPaddedWithZeros) {
  SyntheticSpeech speech{std::vector<std::int16_t>(330, 7), 0};
  auto first = next_synthetic_frame(speech);
  ASSERT_TRUE(first);
  for (std::int16_t s : first->samples) EXPECT_EQ(s, 7);
  auto second = next_synthetic_frame(speech);
  ASSERT_TRUE(second);
  for (std::size_t i = 0; i < kFrameSamples; ++i) EXPECT_EQ(second->samples[i], i < 10 ? 7 : 0);
  EXPECT_FALSE(next_synthetic_frame(speech));
}

// Start and End times of the demo signal's utterances with the demo settings: the 80 ms burst at
// 7 s and the hum at 24 .. 28 s open none, the halves at 15 .. 16 s and 16.3 .. 17.5 s form one.
TEST(DemoSpeech, UtterancesLineUpWithTheBursts) {
  SyntheticSpeech speech = demo_speech();
  VoiceSegmenter segmenter(clamp_engine_config(EngineConfig{}));
  std::string trace;
  std::vector<VoiceEvent> events;
  while (auto frame = next_synthetic_frame(speech)) {
    events.clear();
    segmenter.push_frame(*frame, events);
    for (const VoiceEvent& e : events) {
      if (e.kind == VoiceEvent::Kind::Frame) continue;
      trace += (e.kind == VoiceEvent::Kind::Start ? " S" : " E") + std::to_string(e.at_ms);
    }
  }
  EXPECT_EQ(trace, " S1800 E5100 S9800 E13100 S14800 E17600 S19800 E20500 S21300 E22600 S39800 E52100");
}

TEST(DemoSpeech, Levels) {
  SyntheticSpeech speech = demo_speech();
  std::vector<double> levels;
  while (auto frame = next_synthetic_frame(speech)) levels.push_back(frame_level_db(*frame));
  EXPECT_LT(levels[50], -55.0);    // noise only
  EXPECT_GT(levels[150], -30.0);   // inside the first burst
  EXPECT_LT(levels[1300], -40.0);  // the hum at 26 s stays below the threshold ...
  EXPECT_GT(levels[1300], -50.0);  // ... but is well above the noise
}

}  // namespace
}  // namespace zx::translation
