#pragma once
// The "demo" mode of a translation session: the whole pipeline without microphone or recogniser.
// The synthetic speech (demo_speech.h) is played at a chosen speed and a scripted recogniser
// replays a built-in Swedish transcript in step with it.
//
//   EngineParts parts = demo_engine_parts(60.0, new_demo_translator()).value();   // 1 s for the 60 s signal
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "translation/demo_speech.h"
#include "translation/engine.h"
#include "translation/engine_error.h"
#include "translation/frame_source.h"

namespace zx::translation {

using PaceSleep = std::function<void(std::chrono::nanoseconds)>;

// Plays a synthetic signal once, 0.02 / speed seconds per frame: after each frame it sleeps until
// that frame's time is over (the pause given to `sleep`; none when it is late already).
class PacedSource final : public FrameSource {
 public:
  PacedSource(SyntheticSpeech speech, double speed, PaceSleep sleep = {});
  Result<std::optional<AudioFrame>, AudioError> next_frame() override;

 private:
  SyntheticSpeech speech_;
  double speed_;
  PaceSleep sleep_;
  std::chrono::steady_clock::time_point first_due_;
  std::uint64_t frames_paced_ = 0;
};

// Releases the queued segments whose end the audio clock has reached.
class ScriptedRecognizer final : public Recognizer {
 public:
  explicit ScriptedRecognizer(std::vector<Segment> segments);
  // Frame(at) moves the clock to at + 20, End(at) to at (never back); Start leaves it. Then
  // every segment from the front whose end_ms <= the clock, in order; the first that ends later
  // holds back the rest.
  Result<std::vector<Segment>, EngineError> feed(const VoiceEvent& event) override;
  // Everything still queued.
  Result<std::vector<Segment>, EngineError> finish() override;
  std::uint64_t clock_ms() const { return clock_ms_; }

 private:
  std::deque<Segment> queue_;
  std::uint64_t clock_ms_ = 0;
};

// A transcript as JSON (read_segments_json), checked (validate_segments). A reading error is
// Config "ogiltig fixture: " + the reader's message.
Result<std::unique_ptr<ScriptedRecognizer>, EngineError> new_scripted_recognizer(std::string_view json);
// The built-in Swedish transcript: 10 segments, 6 of them final.
std::string_view demo_transcript_json();
Result<std::unique_ptr<ScriptedRecognizer>, EngineError> demo_transcript();

// min_voice_frames 6, hangover 500 ms, pre-roll 10, post-roll 5, cut at 750 frames, -40 dBFS.
EngineConfig demo_engine_config();

class Translator;

// The demo translator: the demo backend, no bibles, no glossaries, pauses of 250 ms growing by 2
// up to 4 s, 3 attempts, a cache of 512, reviewed glossary entries only.
std::shared_ptr<Translator> new_demo_translator();

// The demo source at `speed` (already clamped by the caller) and the demo transcript, with the
// given translator.
Result<EngineParts, EngineError> demo_engine_parts(double speed, std::shared_ptr<CaptionTranslator> translator,
                                                   PaceSleep sleep = {});

}  // namespace zx::translation
