/*
 * Cuts a stream of audio frames into utterances, reported as a Start event, the utterance's frames
 * and an End event. While idle, recent frames wait in `history_` until enough voiced ones come in
 * a row; while speaking, silent frames wait in `tail_` until voice returns or the hangover runs
 * out. Event times come from the running frame number, so frames must be pushed in order and
 * without gaps, and the flush closes an utterance still open at the end.
 */
#include "translation/voice_segmenter.h"

#include <algorithm>
#include <cmath>

namespace zx::translation {

EngineConfig clamp_engine_config(EngineConfig config) {
  config.hangover_ms = std::clamp<std::uint64_t>(config.hangover_ms, 20, 5000);
  // Must come before the clamp: NaN compares false with both bounds and would pass through it
  // unchanged.
  if (!std::isfinite(config.threshold_db)) config.threshold_db = -40.0f;
  config.threshold_db = std::clamp(config.threshold_db, -90.0f, 0.0f);
  return config;
}

// Level relative to full scale: a constant amplitude of 16384 gives 20 × log10(0.5), about −6 dB.
double frame_level_db(const AudioFrame& frame) {
  double sum = 0.0;
  for (std::int16_t s : frame.samples) {
    const double v = s;
    sum += v * v;
  }
  const double rms = std::sqrt(sum / static_cast<double>(kFrameSamples));
  if (rms > 0.0) return 20.0 * std::log10(rms / 32768.0);
  return -HUGE_VAL;
}

VoiceSegmenter::VoiceSegmenter(const EngineConfig& config)
    : min_voice_frames_(std::max<std::uint64_t>(config.min_voice_frames, 1)),
      pre_roll_frames_(config.pre_roll_frames),
      post_roll_frames_(config.post_roll_frames),
      hangover_frames_(std::max<std::uint64_t>((config.hangover_ms + kFrameMs - 1) / kFrameMs, 1)),
      length_limit_(std::max<std::uint64_t>(config.max_utterance_frames, 1)),
      threshold_db_(config.threshold_db) {}

std::vector<VoiceEvent> VoiceSegmenter::push_frame(const AudioFrame& frame) {
  std::vector<VoiceEvent> out;
  push_frame(frame, out);
  return out;
}

void VoiceSegmenter::emit_frame(std::vector<VoiceEvent>& out, std::uint64_t frame_number, const AudioFrame& frame) {
  out.push_back(VoiceEvent{VoiceEvent::Kind::Frame, frame_number * kFrameMs, frame});
}

// Leaves `history_` and `continuation_` alone, since callers need different values in them.
void VoiceSegmenter::go_idle() {
  speaking_ = false;
  voiced_run_ = 0;
  tail_.clear();
  length_ = 0;
}

void VoiceSegmenter::push_frame(const AudioFrame& frame, std::vector<VoiceEvent>& out) {
  const std::uint64_t n = frames_seen_++;
  // The level is compared as the f32 the engine shows; minus infinity is never voiced.
  const bool voiced = static_cast<float>(frame_level_db(frame)) >= threshold_db_;

  if (!speaking_) {
    if (voiced) {
      ++voiced_run_;
    } else {
      voiced_run_ = 0;
      continuation_ = false;
    }
    history_.push_back(frame);
    while (history_.size() > voiced_run_ + pre_roll_frames_) history_.pop_front();
    // After an utterance cut at the length limit, one voiced frame is enough to open the next, so
    // running speech loses nothing. A silent frame cancels this.
    const std::uint64_t needed = continuation_ ? 1 : min_voice_frames_;
    if (voiced_run_ < needed) return;

    continuation_ = false;
    const std::uint64_t k = history_.size();
    // With a pre-roll of 3 and 2 voiced frames needed, n = 10 gives k = 5 and first = 6: frames 6
    // to 8 lead in, 9 and 10 are voiced.
    const std::uint64_t first = n + 1 - k;
    out.push_back(VoiceEvent{VoiceEvent::Kind::Start, first * kFrameMs, {}});
    for (std::uint64_t i = 0; i < k; ++i) emit_frame(out, first + i, history_[i]);
    history_.clear();
    next_time_frame_ = n + 1;
    if (k < length_limit_) {
      speaking_ = true;
      tail_.clear();
      length_ = k;
      return;
    }
    out.push_back(VoiceEvent{VoiceEvent::Kind::End, (n + 1) * kFrameMs, {}});
    continuation_ = true;
    voiced_run_ = 0;
    return;
  }

  if (voiced) {
    const std::uint64_t t = tail_.size();
    // The pause proved to be inside the utterance, so its held frames go out first: n = 20 with 3
    // held gives 17, 18 and 19.
    for (std::uint64_t i = 0; i < t; ++i) emit_frame(out, n - t + i, tail_[i]);
    length_ += t;
    tail_.clear();
    emit_frame(out, n, frame);
    next_time_frame_ = n + 1;
    length_ += 1;
    if (length_ < length_limit_) return;
    out.push_back(VoiceEvent{VoiceEvent::Kind::End, (n + 1) * kFrameMs, {}});
    continuation_ = true;
    history_.clear();
    go_idle();
    return;
  }

  tail_.push_back(frame);
  if (tail_.size() < hangover_frames_) return;
  emit_utterance_tail(out);
  const std::size_t keep = std::min<std::size_t>(tail_.size(), pre_roll_frames_);
  // Copied before `go_idle` empties `tail_`, so the next utterance can have its pre-roll.
  history_.assign(tail_.end() - static_cast<std::ptrdiff_t>(keep), tail_.end());
  go_idle();
}

// Sends at most the post-roll; with 10 held, a post-roll of 4 and next frame 50, frames 50 to 53
// go out and End falls at the start of 54.
void VoiceSegmenter::emit_utterance_tail(std::vector<VoiceEvent>& out) {
  const std::uint64_t m = std::min<std::uint64_t>(tail_.size(), post_roll_frames_);
  for (std::uint64_t i = 0; i < m; ++i) emit_frame(out, next_time_frame_ + i, tail_[i]);
  next_time_frame_ += m;
  out.push_back(VoiceEvent{VoiceEvent::Kind::End, next_time_frame_ * kFrameMs, {}});
}

// A voiced run too short to have started an utterance is dropped. The frame count is kept, so
// later times continue.
std::vector<VoiceEvent> VoiceSegmenter::flush_segmenter() {
  std::vector<VoiceEvent> out;
  if (speaking_) emit_utterance_tail(out);
  history_.clear();
  go_idle();
  return out;
}

}  // namespace zx::translation
