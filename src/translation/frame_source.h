#pragma once
// The engine's exchangeable parts: where a session's audio comes from and what turns utterances
// into text (the speech thread owns one of each, so neither needs a lock), and what translates a
// final segment into a caption line (only the translation thread calls it).
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "translation/caption.h"
#include "translation/engine_error.h"
#include "translation/segment.h"
#include "translation/voice_segmenter.h"

namespace zx::translation {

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

class CaptionTranslator {
 public:
  virtual ~CaptionTranslator() = default;
  // Never fails: a failed translation comes back marked untranslated.
  virtual CaptionLine translate(const Segment& segment, std::string_view target) = 0;
};

}  // namespace zx::translation
