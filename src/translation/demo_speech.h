#pragma once
// The demo's sound: 60 seconds of a synthetic speech-like signal at 16 kHz whose bursts line up
// with the built-in transcript and exercise the segmenter's rules (a burst too short to open an
// utterance, a bridged pause, a hum below the threshold, one long utterance).
//
//   SyntheticSpeech speech = demo_speech();
//   while (auto frame = next_synthetic_frame(speech)) ...   // 3,000 frames, then nothing
#include <cstdint>
#include <optional>
#include <vector>

#include "translation/voice_segmenter.h"

namespace zx::translation {

inline constexpr std::uint32_t kSampleRate = 16000;

struct SyntheticSpeech {
  std::vector<std::int16_t> samples;
  std::uint64_t position = 0;  // the next sample to read
};

// The 960,000 samples of the demo signal (the same every time).
std::vector<std::int16_t> synthesize_demo_speech();
// The demo signal, read from its start.
SyntheticSpeech demo_speech();

// The next 320 samples (the last frame padded with zeros), or nothing at the end. Played once.
std::optional<AudioFrame> next_synthetic_frame(SyntheticSpeech& speech);

}  // namespace zx::translation
