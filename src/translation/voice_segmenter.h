#pragma once
// Audio frames and the voice segmenter: from each 20 ms frame's loudness alone it decides where
// an utterance starts and ends, and turns the frame stream into Start, Frame and End events for a
// speech recogniser. It keeps a little audio from before the voice (pre-roll), bridges pauses
// shorter than the hangover, sends a few frames of the closing silence (post-roll) and cuts
// utterances that run too long.
//
//   VoiceSegmenter segmenter(clamp_engine_config(config));
//   for (const AudioFrame& frame : frames)
//     for (const VoiceEvent& event : segmenter.push_frame(frame)) feed(event);
//   for (const VoiceEvent& event : segmenter.flush_segmenter()) feed(event);
//
// Frame n (counted from 0 in the order frames are pushed) covers n × 20 ms to (n + 1) × 20 ms of
// the segmenter's clock. One segmenter per speech thread; it takes no lock.
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace zx::translation {

inline constexpr std::size_t kFrameSamples = 320;  // 20 ms of mono 16 kHz audio
inline constexpr std::uint64_t kFrameMs = 20;

struct AudioFrame {
  std::array<std::int16_t, kFrameSamples> samples{};  // signed 16-bit PCM in time order
  friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};

struct VoiceEvent {
  enum class Kind { Start, Frame, End };
  Kind kind;
  std::uint64_t at_ms;  // Start: the first frame's time; Frame: the frame's; End: just after the last frame
  AudioFrame frame;     // Frame only
};

// The speech thread's settings of one session.
struct EngineConfig {
  std::uint64_t min_voice_frames = 6;       // voiced frames in a row that open an utterance
  std::uint64_t hangover_ms = 500;          // silence that closes an utterance
  std::uint64_t pre_roll_frames = 10;       // frames kept from before the voiced run
  std::uint64_t post_roll_frames = 5;       // silent frames sent after the last voiced frame
  std::uint64_t max_utterance_frames = 750;  // an utterance is cut after this many frames
  float threshold_db = -40.0f;              // voice threshold in dBFS
  friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

// hangover_ms into 20 .. 5000; threshold_db into -90 .. 0, a value that is not finite first
// becoming -40.
EngineConfig clamp_engine_config(EngineConfig config);

// 20 × log10(rms / 32768) of the frame's samples; minus infinity for digital silence.
double frame_level_db(const AudioFrame& frame);

class VoiceSegmenter {
 public:
  // `config` as clamp_engine_config leaves it.
  explicit VoiceSegmenter(const EngineConfig& config);

  // The events this frame completes, in the order they are to be fed.
  std::vector<VoiceEvent> push_frame(const AudioFrame& frame);
  void push_frame(const AudioFrame& frame, std::vector<VoiceEvent>& out);  // appends to `out`

  // Closes an open utterance at the end of the input; the clock and the continuation stay.
  std::vector<VoiceEvent> flush_segmenter();

  bool speaking() const { return speaking_; }

 private:
  void emit_utterance_tail(std::vector<VoiceEvent>& out);
  void emit_frame(std::vector<VoiceEvent>& out, std::uint64_t frame_number, const AudioFrame& frame);
  void go_idle();

  std::uint64_t min_voice_frames_;
  std::uint64_t pre_roll_frames_;
  std::uint64_t post_roll_frames_;
  std::uint64_t hangover_frames_;
  std::uint64_t length_limit_;
  float threshold_db_;

  std::deque<AudioFrame> history_;  // while idle: pre-roll plus the current voiced run
  bool speaking_ = false;
  std::uint64_t voiced_run_ = 0;      // idle
  std::vector<AudioFrame> tail_;      // speaking: silent frames since the last voiced one
  std::uint64_t length_ = 0;          // speaking: frames sent in this utterance
  std::uint64_t frames_seen_ = 0;
  std::uint64_t next_time_frame_ = 0;  // the frame after the last one sent in the utterance
  bool continuation_ = false;          // set by a cut for length
};

}  // namespace zx::translation
