#pragma once
// Where a session's audio comes from, and what turns utterances into text. The speech thread owns
// one of each, so neither needs a lock.
#include <optional>
#include <vector>

#include "core/result.h"
#include "live/engine_error.h"
#include "live/segment.h"
#include "live/voice_segmenter.h"

namespace zx::live {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next 20 ms frame; none at the end of the input. May block (a device, the demo's pacing).
  virtual Result<std::optional<AudioFrame>, AudioError> next_frame() = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // The segments this event completes or revises, partial or final.
  virtual Result<std::vector<Segment>, EngineError> feed(const VoiceEvent& event) = 0;
  // Called once at the end of the input: what is still held.
  virtual Result<std::vector<Segment>, EngineError> finish() = 0;
};

}  // namespace zx::live
