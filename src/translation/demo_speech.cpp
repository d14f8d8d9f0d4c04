/*
 * Computes the demo's 60 s signal and cuts it into frames. Quiet noise runs through the whole
 * signal, the bursts of a fixed table are added on top as a sum of three sines, and a soft hum is
 * mixed in from 24 to 28 s. The result is the same on every run, so a transcript can be timed
 * against it.
 */
#include "translation/demo_speech.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zx::translation {
namespace {

constexpr std::size_t kDemoSamples = 60 * kSampleRate;

struct Burst {
  double start_s;  // inclusive
  double end_s;    // exclusive
  double amplitude;
};

constexpr Burst kBursts[] = {
    {2.0, 5.0, 9000},      // first utterance
    {7.0, 7.08, 12000},    // four frames: too short to open an utterance
    {10.0, 13.0, 7000},    // a quieter utterance
    {15.0, 16.0, 8000},    // one utterance in two halves ...
    {16.3, 17.5, 8000},    // ... after a 300 ms pause
    {20.0, 20.4, 10000},   // a short utterance
    {21.5, 22.5, 10000},   // a separate one after 1.1 s
    {40.0, 52.0, 9000},    // 12 s
};

}  // namespace

std::vector<std::int16_t> synthesize_demo_speech() {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  const double w150 = kTwoPi * 150.0;
  const double w450 = kTwoPi * 450.0;
  const double w1200 = kTwoPi * 1200.0;
  const double w3 = kTwoPi * 3.0;
  const double w120 = kTwoPi * 120.0;
  std::vector<std::int16_t> samples(kDemoSamples);
  // A fixed seed makes the noise repeatable; the unsigned arithmetic below wraps by definition.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < kDemoSamples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    state = state * 1664525u + 1013904223u;
    // The upper 16 bits, taken with their sign, are scaled to about -45 to 45.
    double value = static_cast<double>(static_cast<std::int32_t>(state) >> 16) * (1.0 / 32768.0) * 45.0;
    for (const Burst& b : kBursts) {
      if (t < b.start_s || t >= b.end_s) continue;
      const double wave = std::sin(w150 * t) + 0.6 * std::sin(w450 * t) + 0.3 * std::sin(w1200 * t);
      const double envelope = 0.6 + 0.4 * std::abs(std::sin(w3 * t));
      // 1.9 is 1 + 0.6 + 0.3, the most the three sines can add up to, so a burst never exceeds its
      // amplitude.
      value += b.amplitude * envelope * wave / 1.9;
    }
    if (t >= 24.0 && t < 28.0) value += 250.0 * std::sin(w120 * t);  // about -45 dBFS
    samples[i] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));  // toward zero
  }
  return samples;
}

SyntheticSpeech demo_speech() { return SyntheticSpeech{synthesize_demo_speech(), 0}; }

std::optional<AudioFrame> next_synthetic_frame(SyntheticSpeech& speech) {
  if (speech.position >= speech.samples.size()) return std::nullopt;
  // The last frame may take fewer samples; position then equals the size, and the next call
  // reports the end.
  const std::size_t count = std::min<std::size_t>(kFrameSamples, speech.samples.size() - speech.position);
  AudioFrame frame;
  std::copy_n(speech.samples.begin() + static_cast<std::ptrdiff_t>(speech.position), count, frame.samples.begin());
  speech.position += count;
  return frame;
}

}  // namespace zx::translation
