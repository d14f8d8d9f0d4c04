#pragma once
// The live engine: the work of one translation session on two threads.
//
//   live-stt        reads frames from the source, measures their level, cuts them into
//                   utterances (VoiceSegmenter), feeds the recogniser and passes its segments on:
//                   each is published on the bus; each final one is recorded and queued.
//   live-translate  takes the queued segments, translates each into the target languages and
//                   publishes and records the caption lines.
//
//   EngineHandle engine = start_live_engine(languages, std::move(parts), bus, records);
//   set_paused(*engine.shared, true);   // frames are still read and measured, not segmented
//   stop_engine(engine);                // waits for both threads (the translation drains <= 10 s)
//
// The threads are Workers (core/worker.h) sharing the engine's stop; stop_engine requests it and
// waits for each one's end. Only the first failure is kept, as text.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/worker.h"
#include "translation/caption.h"
#include "translation/frame_source.h"
#include "translation/segment.h"
#include "translation/voice_segmenter.h"

namespace zx::translation {

class EventBus;

// The time the engine reads and its pauses; tests give their own.
struct EngineClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
EngineClock system_engine_clock();

// One session's final segments and caption lines, in the order the engine produced them.
struct SessionRecords {
  std::mutex mutex;
  std::vector<Segment> segments;
  std::vector<CaptionLine> translations;
};

struct EngineParts {
  std::unique_ptr<FrameSource> source;
  std::unique_ptr<Recognizer> recognizer;
  std::shared_ptr<CaptionTranslator> translator;
  EngineConfig config;
};

// Shared by the controller and both threads.
struct EngineShared {
  std::shared_ptr<SessionRecords> records;
  std::mutex languages_mutex;
  std::vector<std::string> languages;  // target languages
  std::atomic<std::uint64_t> stt_latency_ms{0};
  std::atomic<std::uint64_t> queue{0};       // final segments sent to translation and not yet done
  std::atomic<std::uint64_t> api_errors{0};  // caption lines that came back untranslated
  std::atomic<std::uint64_t> segments{0};    // accepted final segments
  std::mutex error_mutex;
  std::optional<std::string> error;  // the first failure
  std::atomic<float> level{-std::numeric_limits<float>::infinity()};  // dBFS of the last frame
  StopToken stop;  // both threads'
  std::atomic<bool> paused{false};
  std::atomic<bool> finished{false};
};

// The owner of a session's engine; letting it go requests the engine's stop without waiting.
struct EngineHandle {
  std::vector<Worker> threads;  // the started ones: speech thread first, then translation
  std::shared_ptr<EngineShared> shared;
};

struct EngineStatus {
  bool level_finite = false;
  float level = 0;
  std::uint64_t stt_latency_ms = 0;
  std::uint64_t queue = 0;
  std::uint64_t api_errors = 0;
  std::uint64_t segments = 0;
};

inline constexpr std::chrono::seconds kTranslationDrain{10};

// Starts live-translate, then live-stt. Never fails: a thread that cannot start is reported
// through the error slot ("kunde inte starta tråd: ...").
EngineHandle start_live_engine(std::vector<std::string> languages, EngineParts parts, std::shared_ptr<EventBus> bus,
                               std::shared_ptr<SessionRecords> records, EngineClock clock = system_engine_clock());

// Sets stop, waits for the speech thread (it flushes unless paused), then for the translation
// thread (it ends when the queue is empty, or 10 s after it first saw stop); sets finished.
void stop_engine(const EngineHandle& engine);
// Every started thread has ended (also when none was started).
bool threads_finished(const EngineHandle& engine);

void set_paused(EngineShared& shared, bool paused);
bool is_paused(const EngineShared& shared);
void set_target_languages(EngineShared& shared, std::vector<std::string> languages);
EngineStatus engine_status(const EngineShared& shared);
std::optional<std::string> take_engine_error(EngineShared& shared);
// Keeps `text` when no failure is kept yet; later ones are dropped.
void record_engine_error(EngineShared& shared, std::string text);

}  // namespace zx::translation
