/*
 * Puts together the parts of the demo session: a source that hands out synthetic frames in real or
 * scaled time, and a recogniser that replays a fixed transcript. The two meet only through the
 * voice events the recogniser is fed, whose times move its clock and thereby release segments.
 * demo_engine_parts joins both with the caller's translator and the demo settings.
 */
#include "translation/demo_sources.h"

#include <thread>

#include "translation/translator.h"

namespace zx::translation {

// The speed must be above zero, since each pause is derived from 0.02 / speed. An empty sleep
// function is replaced by a real thread sleep; a test can pass one that only records the pauses.
PacedSource::PacedSource(SyntheticSpeech speech, double speed, PaceSleep sleep)
    : speech_(std::move(speech)), speed_(speed), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); };
}

Result<std::optional<AudioFrame>, AudioError> PacedSource::next_frame() {
  auto frame = next_synthetic_frame(speech_);
  if (!frame) return std::optional<AudioFrame>{};
  // Each frame is due 0.02 / speed seconds after the one before, counted from the first: the
  // pause is what is left until then, so the sleeps' overshoot does not add up over a session.
  const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(0.02 / speed_));
  const auto now = std::chrono::steady_clock::now();
  // The count goes up before the due time is computed, so the first frame is due one period after
  // the first call. At speed 60 a period is 333,333 ns and the third frame is due 999,999 ns after
  // the start.
  if (frames_paced_ == 0) first_due_ = now;
  ++frames_paced_;
  const auto due = first_due_ + period * static_cast<std::int64_t>(frames_paced_);
  // A late frame gets a pause of zero and the due times do not shift, so the following frames
  // catch up.
  sleep_(due > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(due - now) : std::chrono::nanoseconds(0));
  return frame;
}

ScriptedRecognizer::ScriptedRecognizer(std::vector<Segment> segments)
    : queue_(std::make_move_iterator(segments.begin()), std::make_move_iterator(segments.end())) {}

Result<std::vector<Segment>, EngineError> ScriptedRecognizer::feed(const VoiceEvent& event) {
  if (event.kind == VoiceEvent::Kind::Frame) clock_ms_ = std::max(clock_ms_, event.at_ms + kFrameMs);
  if (event.kind == VoiceEvent::Kind::End) clock_ms_ = std::max(clock_ms_, event.at_ms);
  std::vector<Segment> released;
  // Only the front is looked at, which keeps the transcript's order: with ends 500 and 300 queued,
  // a clock of 300 releases nothing and a clock of 500 releases both.
  while (!queue_.empty() && queue_.front().end_ms <= clock_ms_) {
    released.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  return released;
}

Result<std::vector<Segment>, EngineError> ScriptedRecognizer::finish() {
  std::vector<Segment> rest(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  // The queue still holds moved-from segments here; clearing it makes a second call return
  // nothing.
  queue_.clear();
  return rest;
}

Result<std::unique_ptr<ScriptedRecognizer>, EngineError> new_scripted_recognizer(std::string_view json) {
  auto segments = read_segments_json(json);
  if (!segments) return fail(EngineError{EngineError::Kind::Config, "ogiltig fixture: " + segments.error().message});
  // Validation errors are passed on as they are; only reading errors get the prefix.
  if (auto checked = validate_segments(*segments); !checked) return fail(checked.error());
  return std::make_unique<ScriptedRecognizer>(std::move(*segments));
}

// The times match the bursts of synthesize_demo_speech: id 6 covers the burst from 40 to 52 s, and
// its two interim texts end at 44 and 48 s, so they are released while it is still playing. The 80
// ms burst at 7 s has no segment. Change both together.
std::string_view demo_transcript_json() {
  return R"([
  {"id": 1, "start_ms": 2000, "end_ms": 3500, "text": "Välkomna", "lang": "sv", "is_final": false},
  {"id": 1, "start_ms": 2000, "end_ms": 5000, "text": "Välkomna till gudstjänsten i dag", "lang": "sv", "is_final": true},
  {"id": 2, "start_ms": 10000, "end_ms": 11500, "text": "Vi läser ur", "lang": "sv", "is_final": false},
  {"id": 2, "start_ms": 10000, "end_ms": 13000, "text": "Vi läser ur Johannesevangeliet", "lang": "sv", "is_final": true},
  {"id": 3, "start_ms": 15000, "end_ms": 17500, "text": "Gud är kärlek", "lang": "sv", "is_final": true},
  {"id": 4, "start_ms": 20000, "end_ms": 20400, "text": "Amen", "lang": "sv", "is_final": true},
  {"id": 5, "start_ms": 21500, "end_ms": 22500, "text": "Låt oss be", "lang": "sv", "is_final": true},
  {"id": 6, "start_ms": 40000, "end_ms": 44000, "text": "Ibland är det svårt", "lang": "sv", "is_final": false},
  {"id": 6, "start_ms": 40000, "end_ms": 48000, "text": "Ibland är det svårt att tro, men", "lang": "sv", "is_final": false},
  {"id": 6, "start_ms": 40000, "end_ms": 52000, "text": "Ibland är det svårt att tro, men vi är aldrig ensamma.", "lang": "sv", "is_final": true}
])";
}

Result<std::unique_ptr<ScriptedRecognizer>, EngineError> demo_transcript() {
  return new_scripted_recognizer(demo_transcript_json());
}

// At 20 ms per frame, 6 frames are 120 ms, more than the 80 ms burst at 7 s. A hangover of 500 ms
// bridges the 300 ms pause at 16 s but not the 1.1 s before 21.5 s, and 750 frames are 15 s, so
// the 12 s burst is not cut.
EngineConfig demo_engine_config() {
  return EngineConfig{.min_voice_frames = 6,
                      .hangover_ms = 500,
                      .pre_roll_frames = 10,
                      .post_roll_frames = 5,
                      .max_utterance_frames = 750,
                      .threshold_db = -40.0f};
}

std::shared_ptr<Translator> new_demo_translator() {
  TranslatorConfig config;
  config.base_delay = std::chrono::milliseconds(250);
  config.max_delay = std::chrono::seconds(4);
  config.max_attempts = 3;
  config.backoff_factor = 2;
  config.cache_capacity = 512;
  config.include_unverified = false;
  return std::make_shared<Translator>(config);
}

Result<EngineParts, EngineError> demo_engine_parts(double speed, std::shared_ptr<CaptionTranslator> translator,
                                                   PaceSleep sleep) {
  auto recognizer = demo_transcript();
  if (!recognizer) return fail(recognizer.error());
  EngineParts parts;
  parts.source = std::make_unique<PacedSource>(demo_speech(), speed, std::move(sleep));
  parts.recognizer = std::move(*recognizer);
  parts.translator = std::move(translator);
  parts.config = demo_engine_config();
  return parts;
}

}  // namespace zx::translation
