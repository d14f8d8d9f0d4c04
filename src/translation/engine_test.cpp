/*
 * Drives the real engine with both its threads, replacing only the ends: frame source, recogniser,
 * translator and, where time matters, the clock. Rig wires these together and keeps shared handles
 * to their state, so a test can watch progress from outside while the engine owns the parts. Tests
 * with a source that ends or fails just wait for the threads; those with the endless ListSource
 * wait on a counter and then call stop_engine. Results are read from the bus history, the session
 * records, the status and the error slot.
 */
#include "translation/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "translation/demo_sources.h"
#include "translation/event_bus.h"

namespace zx::translation {
namespace {

using namespace std::chrono_literals;

// Requests no stop, so it returns only if the session ends by itself: through the source's end or
// a failure.
void wait_for_threads(const EngineHandle& engine) {
  for (const auto& thread : engine.threads) thread.wait();
}

// Waits (without a time limit of its own; ctest's applies) until `done` holds.
template <class F>
void wait_until(F&& done) {
  while (!done()) std::this_thread::sleep_for(1ms);
}

struct Published {
  std::size_t segments = 0;
  std::size_t finals = 0;
  std::size_t translations = 0;
};

// Counts what the bus has kept. Any event that is not a segment counts as a translation, and
// finals are found by the exact text "final":true in the event's data, so a change in its spacing
// would give 0 finals.
Published count_events(const EventBus& bus) {
  Published out;
  for (const auto& event : bus.history_after(0)) {
    if (event->kind == kSegmentEvent) {
      ++out.segments;
      if (event->data.find("\"final\":true") != std::string::npos) ++out.finals;
    } else {
      ++out.translations;
    }
  }
  return out;
}

// Answers as the demo translation does: "[demo <target>] " + the text.
class PrefixTranslator final : public CaptionTranslator {
 public:
  CaptionLine translate(const Segment& segment, std::string_view target) override {
    CaptionLine line;
    line.lang = std::string(target);
    line.text = "[demo " + std::string(target) + "] " + segment.text;
    line.segment_id = segment.id;
    line.rtl = is_rtl_language(target);
    return line;
  }
};

// The demo session without real waiting: the pause function given to the demo parts returns at
// once, so the whole signal passes as fast as the threads can work.
EngineParts instant_demo_parts() {
  auto parts = demo_engine_parts(60.0, std::make_shared<PrefixTranslator>(), [](std::chrono::nanoseconds) {});
  EXPECT_TRUE(parts);
  return std::move(*parts);
}

// The scripted demo gives 10 segments, 6 of them final. Each final one yields a line per caption
// language, so three languages give 6 × 3 = 18 lines and one gives 6.
TEST(LiveEngine, DemoSessionPlayedToItsEnd) {
  const struct {
    std::vector<std::string> languages;
    std::size_t lines;
  } cases[] = {
      {{"fa", "ar", "es"}, 18},
      {{"es"}, 6},
      {{}, 0},
      {{"es", "de", "SV"}, 6},  // only the three caption languages are translated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.languages));
    auto bus = std::make_shared<EventBus>();
    auto records = std::make_shared<SessionRecords>();
    EngineHandle engine = start_live_engine(c.languages, instant_demo_parts(), bus, records);
    // Both threads must have started; with fewer, the counts below would say nothing about the
    // engine's work.
    ASSERT_EQ(engine.threads.size(), 2u);
    wait_for_threads(engine);
    EXPECT_TRUE(threads_finished(engine));
    const Published published = count_events(*bus);
    EXPECT_EQ(published.segments, 10u);
    EXPECT_EQ(published.finals, 6u);
    EXPECT_EQ(published.translations, c.lines);
    EXPECT_EQ(records->segments.size(), 6u);
    EXPECT_EQ(records->translations.size(), c.lines);
    const EngineStatus status = engine_status(*engine.shared);
    EXPECT_EQ(status.segments, 6u);
    EXPECT_EQ(status.queue, 0u);
    EXPECT_EQ(status.api_errors, 0u);
    EXPECT_TRUE(status.level_finite);  // the last frame holds the noise floor
    EXPECT_EQ(take_engine_error(*engine.shared), std::nullopt);
  }
}

TEST(LiveEngine, DemoCaptionLinesInOrder) {
  auto bus = std::make_shared<EventBus>();
  auto records = std::make_shared<SessionRecords>();
  EngineHandle engine = start_live_engine({"fa", "es"}, instant_demo_parts(), bus, records);
  wait_for_threads(engine);
  ASSERT_EQ(records->translations.size(), 12u);
  EXPECT_EQ(records->translations[0].lang, "fa");
  EXPECT_EQ(records->translations[0].text, "[demo fa] Välkomna till gudstjänsten i dag");
  EXPECT_EQ(records->translations[1].lang, "es");
  EXPECT_EQ(records->translations[11].text, "[demo es] Ibland är det svårt att tro, men vi är aldrig ensamma.");
  EXPECT_EQ(records->segments[2].text, "Gud är kärlek");
  EXPECT_EQ(records->segments[2].start_ms, 15000u);
}

// Frames from a list, then (like a live device) silent frames every millisecond until stopped;
// while `flow` is false the source waits after the list.
class ListSource final : public FrameSource {
 public:
  // The frame counter and the flow switch are shared with the test, since the source itself is
  // moved into the engine and used on the speech thread.
  ListSource(std::vector<AudioFrame> frames, std::shared_ptr<std::atomic<std::size_t>> read,
             std::shared_ptr<std::atomic<bool>> flow)
      : frames_(std::move(frames)), read_(std::move(read)), flow_(std::move(flow)) {}
  Result<std::optional<AudioFrame>, AudioError> next_frame() override {
    // Counts calls begun, not frames returned: the counter is already one higher while a call is
    // still waiting or sleeping.
    const std::size_t i = (*read_)++;
    if (i < frames_.size()) return frames_[i];
    while (!*flow_) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(1ms);
    // All samples zero. The source never reports an end, so a session using it must be stopped or
    // fail.
    return AudioFrame{};
  }

 private:
  std::vector<AudioFrame> frames_;
  std::shared_ptr<std::atomic<std::size_t>> read_;
  std::shared_ptr<std::atomic<bool>> flow_;
};

// Keeps what it is fed as text ("S", "F", "E") and answers an End with a final segment; an
// optional failure or exception on the n-th event.
struct FeedLog {
  // The speech thread writes the log while the test may read it.
  std::mutex mutex;
  std::string events;
  // Tells whether finish() was called, which the engine skips after a failure or a stop while
  // paused.
  bool finished = false;
};
class LoggingRecognizer final : public Recognizer {
 public:
  explicit LoggingRecognizer(std::shared_ptr<FeedLog> log, int fail_at = -1, bool throw_instead = false)
      : log_(std::move(log)), fail_at_(fail_at), throw_(throw_instead) {}
  Result<std::vector<Segment>, EngineError> feed(const VoiceEvent& event) override {
    // Counts events from 0, so fail_at 3 hits the fourth event and the default -1 never matches.
    // The failing event is not logged.
    if (fed_++ == fail_at_) {
      if (throw_) throw std::runtime_error("trasig");
      return fail(EngineError{EngineError::Kind::Recognition, "tyst"});
    }
    std::lock_guard lock(log_->mutex);
    if (event.kind == VoiceEvent::Kind::Start) {
      log_->events += "S";
      start_ = event.at_ms;
    }
    // A run of frames is logged as one "F", so an utterance reads "SFE" however many frames it
    // has.
    if (event.kind == VoiceEvent::Kind::Frame && (log_->events.empty() || log_->events.back() != 'F')) log_->events += "F";
    if (event.kind == VoiceEvent::Kind::End) {
      log_->events += "E";
      // Spans the utterance from the last Start to this End; ids count up from 1.
      return std::vector<Segment>{{++id_, start_, event.at_ms, "yttrande", "sv", true}};
    }
    return std::vector<Segment>{};
  }
  Result<std::vector<Segment>, EngineError> finish() override {
    std::lock_guard lock(log_->mutex);
    log_->finished = true;
    return std::vector<Segment>{};
  }

 private:
  std::shared_ptr<FeedLog> log_;
  int fail_at_;
  bool throw_;
  int fed_ = 0;
  std::uint64_t id_ = 0;
  std::uint64_t start_ = 0;
};

// Frames with every sample at 8000, about a quarter of full scale (8000 / 32768 = 0.24), which the
// demo settings take as voice. Each frame is 20 ms, so 40 of them make 800 ms.
std::vector<AudioFrame> voiced_frames(std::size_t n) {
  AudioFrame loud;
  loud.samples.fill(8000);
  return std::vector<AudioFrame>(n, loud);
}

// A session with "es" as its only target. The members are shared pointers, so the test still sees
// the counter, switch and log after the parts have moved into the engine.
struct Rig {
  std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
  std::shared_ptr<SessionRecords> records = std::make_shared<SessionRecords>();
  std::shared_ptr<std::atomic<std::size_t>> read = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<bool>> flow = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<FeedLog> log = std::make_shared<FeedLog>();

  // A null recogniser or translator selects the default one: the logging recogniser on this rig's
  // log, or the prefix translator.
  EngineHandle start(std::vector<AudioFrame> frames, std::unique_ptr<Recognizer> recognizer = nullptr,
                     EngineClock clock = system_engine_clock(),
                     std::shared_ptr<CaptionTranslator> translator = nullptr) {
    EngineParts parts;
    parts.source = std::make_unique<ListSource>(std::move(frames), read, flow);
    parts.recognizer = recognizer ? std::move(recognizer) : std::make_unique<LoggingRecognizer>(log);
    parts.translator = translator ? translator : std::make_shared<PrefixTranslator>();
    parts.config = demo_engine_config();
    return start_live_engine({"es"}, std::move(parts), bus, records, clock);
  }
  std::string events() {
    std::lock_guard lock(log->mutex);
    return log->events;
  }
};

TEST(LiveEngine, StopWhileRunningFlushesTheOpenUtterance) {
  Rig rig;
  EngineHandle engine = rig.start(voiced_frames(40));
  // A count above 40 means the 41st read has begun. The speech thread reads again only after it
  // has fed the previous frame's events, so all 40 voiced frames have been handled by then.
  wait_until([&] { return *rig.read > 40; });
  stop_engine(engine);
  EXPECT_TRUE(engine.shared->finished);
  std::lock_guard lock(rig.log->mutex);
  // One utterance with its End, hence one final segment and, with one language, one caption line.
  EXPECT_EQ(rig.log->events, "SFE");
  EXPECT_TRUE(rig.log->finished);
  EXPECT_EQ(rig.records->segments.size(), 1u);
  EXPECT_EQ(rig.records->translations.size(), 1u);
}

TEST(LiveEngine, StopWhilePausedLosesTheOpenUtterance) {
  Rig rig;
  *rig.flow = false;  // the utterance stays open: no silence comes before the pause
  EngineHandle engine = rig.start(voiced_frames(40));
  wait_until([&] { return *rig.read > 40; });
  // Set before the flow resumes; in the other order a silent frame could still reach the segmenter
  // and the trace would depend on timing.
  set_paused(*engine.shared, true);
  *rig.flow = true;
  EXPECT_TRUE(is_paused(*engine.shared));
  // Taken after the pause, so the ten further reads awaited below all happen while paused.
  const std::size_t read_when_paused = *rig.read;
  wait_until([&] { return *rig.read > read_when_paused + 10; });  // frames are still read ...
  stop_engine(engine);
  std::lock_guard lock(rig.log->mutex);
  EXPECT_EQ(rig.log->events, "SF");  // ... but neither segmented nor flushed
  EXPECT_FALSE(rig.log->finished);
  EXPECT_TRUE(rig.records->segments.empty());
  // Zero samples have a level of minus infinity, which shows that the level is still measured
  // during the pause.
  EXPECT_FALSE(engine_status(*engine.shared).level_finite);  // the device's silence
}

// Covers both ways a recogniser can fail: a returned error keeps its own text, while a thrown
// exception is replaced by the thread's fixed message.
TEST(LiveEngine, FailuresAreKeptFirstOnly) {
  const struct {
    std::string_view name;
    int fail_at;
    bool throws;
    std::string_view error;
  } cases[] = {
      {"recogniser error", 3, false, "taligenkänningen misslyckades: tyst"},
      {"exception in the speech thread", 0, true, "taligenkänningen avbröts oväntat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EngineHandle engine = rig.start(voiced_frames(40), std::make_unique<LoggingRecognizer>(rig.log, c.fail_at, c.throws));
    // No stop is requested here. The speech thread's end closes the channel, and that alone must
    // end the translation thread.
    wait_for_threads(engine);  // the speech thread ends; the translation thread follows
    EXPECT_EQ(take_engine_error(*engine.shared), std::string(c.error));
    // Comes after a failure is already kept, so it has to be dropped.
    record_engine_error(*engine.shared, "senare fel");
    EXPECT_EQ(take_engine_error(*engine.shared), std::string(c.error));
  }
}

class FailingSource final : public FrameSource {
 public:
  Result<std::optional<AudioFrame>, AudioError> next_frame() override {
    return fail(AudioError{AudioError::Kind::NoData, {}, 5});
  }
};

// The first read fails, so no frame is ever measured and the level keeps its initial minus
// infinity.
TEST(LiveEngine, SourceErrorEndsTheSession) {
  EngineParts parts;
  parts.source = std::make_unique<FailingSource>();
  parts.recognizer = std::make_unique<LoggingRecognizer>(std::make_shared<FeedLog>());
  parts.translator = std::make_shared<PrefixTranslator>();
  EngineHandle engine = start_live_engine({"fa"}, std::move(parts), std::make_shared<EventBus>(),
                                          std::make_shared<SessionRecords>());
  wait_for_threads(engine);
  EXPECT_EQ(take_engine_error(*engine.shared), "ingen ljuddata på 5 s");
  EXPECT_FALSE(engine_status(*engine.shared).level_finite);
}

// Emits the given segments at the first event it is fed.
class OnceRecognizer final : public Recognizer {
 public:
  explicit OnceRecognizer(std::vector<Segment> segments) : segments_(std::move(segments)) {}
  // Hands out the list and leaves an empty one behind, so the later events give no segments.
  Result<std::vector<Segment>, EngineError> feed(const VoiceEvent&) override { return std::exchange(segments_, {}); }
  Result<std::vector<Segment>, EngineError> finish() override { return std::vector<Segment>{}; }

 private:
  std::vector<Segment> segments_;
};

// One segment for each rule, all given in one batch. Numbers 2 and 3 are dropped, 1 and 4 only
// published, 5 and 6 recorded and queued, and only 6 has the source language "sv" in the exact
// spelling needed for translation.
TEST(LiveEngine, WhichSegmentsArePublishedCountedAndTranslated) {
  Rig rig;
  std::vector<Segment> segments = {
      {1, 0, 100, "partiell", "sv", false},     // published only
      {2, 500, 100, "baklänges", "sv", true},   // dropped: ends before it starts
      {3, 0, 100, "utan språk", " ", true},     // dropped: no language
      {4, 0, 100, "  ", "sv", true},            // published, not counted
      {5, 0, 100, "Versaler", "SV", true},      // counted, not translated
      {6, 0, 100, "Amen", "sv", true},          // counted and translated
  };
  // Ten loud frames make 200 ms, enough to open an utterance, and it is the first voice event that
  // releases the segments.
  EngineHandle engine = rig.start(voiced_frames(10), std::make_unique<OnceRecognizer>(segments));
  wait_until([&] { return engine_status(*engine.shared).segments == 2 && engine_status(*engine.shared).queue == 0; });
  stop_engine(engine);
  std::vector<std::uint64_t> published;
  for (const auto& event : rig.bus->history_after(0))
    if (event->kind == kSegmentEvent) published.push_back(event->id);
  // Segments 1, 4, 5 and 6. The list holds ids taken from the events, so only its length is
  // compared.
  EXPECT_EQ(published.size(), 4u);
  ASSERT_EQ(rig.records->segments.size(), 2u);
  EXPECT_EQ(rig.records->segments[1].id, 6u);
  ASSERT_EQ(rig.records->translations.size(), 1u);
  EXPECT_EQ(rig.records->translations[0].text, "[demo es] Amen");
}

TEST(LiveEngine, LatencyIsZeroForASegmentEndingAhead) {
  Rig rig;
  auto start = std::chrono::steady_clock::now();
  // Time stands still, so 0 ms have passed when a segment ending at 9,000 ms arrives. A plain
  // unsigned subtraction would wrap to a huge latency.
  EngineClock frozen{[start] { return start; }, [](std::chrono::milliseconds) {}};
  EngineHandle engine =
      rig.start(voiced_frames(10), std::make_unique<OnceRecognizer>(std::vector<Segment>{{1, 0, 9000, "a", "sv", true}}),
                frozen);
  // The engine stores the latency before it raises this count, so the value is in place once the
  // wait ends.
  wait_until([&] { return engine_status(*engine.shared).segments == 1; });
  stop_engine(engine);
  EXPECT_EQ(engine_status(*engine.shared).stt_latency_ms, 0u);
}

// Checks that the new list replaces the one the session started with, while both threads are
// running. The list is read under its mutex, as the translation thread reads it.
TEST(LiveEngine, TargetLanguagesChangeDuringTheSession) {
  Rig rig;
  EngineHandle engine = rig.start(voiced_frames(10), std::make_unique<OnceRecognizer>(std::vector<Segment>{}));
  set_target_languages(*engine.shared, {"fa", "ar"});
  {
    std::lock_guard lock(engine.shared->languages_mutex);
    EXPECT_EQ(engine.shared->languages, (std::vector<std::string>{"fa", "ar"}));
  }
  stop_engine(engine);
}

// A translator whose first call waits for the test, and every call moves the engine's clock 4 s on.
class SlowTranslator final : public CaptionTranslator {
 public:
  // The clock counter is the one behind the engine's clock, so translating is the only thing that
  // moves engine time in this test.
  SlowTranslator(std::shared_ptr<std::atomic<std::int64_t>> clock_ms, std::shared_future<void> gate)
      : clock_ms_(std::move(clock_ms)), gate_(std::move(gate)) {}
  std::atomic<bool> entered{false};
  CaptionLine translate(const Segment& segment, std::string_view target) override {
    entered = true;
    // Blocks only until the gate first opens; a shared future stays ready, so later calls pass
    // straight through.
    gate_.wait();
    *clock_ms_ += 4000;
    return PrefixTranslator().translate(segment, target);
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> clock_ms_;
  std::shared_future<void> gate_;
};

TEST(LiveEngine, TranslationDrainsAtMostTenSecondsAfterStop) {
  auto clock_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto origin = std::chrono::steady_clock::now();
  // Engine time is a fixed origin plus the counter. The pause function does nothing, so no real
  // time is spent on it.
  EngineClock clock{[clock_ms, origin] { return origin + std::chrono::milliseconds(clock_ms->load()); },
                    [](std::chrono::milliseconds) {}};
  std::promise<void> open;
  auto translator = std::make_shared<SlowTranslator>(clock_ms, open.get_future().share());
  std::vector<Segment> five;
  for (std::uint64_t id = 1; id <= 5; ++id) five.push_back({id, 0, 100, "mening " + std::to_string(id), "sv", true});
  Rig rig;
  EngineHandle engine = rig.start(voiced_frames(10), std::make_unique<OnceRecognizer>(five), clock, translator);
  // Both conditions matter. All five segments must be counted, and the first must already be in
  // the translator when the stop comes. Were the stop seen before it, the drain would start at 0
  // s, reach 12 s after three segments and leave two.
  wait_until([&] { return engine_status(*engine.shared).segments == 5 && translator->entered; });
  engine.shared->stop.request_stop();  // the first translation is under way and waits for the gate
  // Opened only after the stop, so the worker is sure to see the stop on its next pass, when the
  // first translation has brought the clock to 4 s.
  open.set_value();
  stop_engine(engine);
  // Drain noted after the first: the second ends at +4 s, the third at +8 s, the fourth starts
  // at +8 s and ends at +12 s; the fifth is left.
  EXPECT_EQ(rig.records->translations.size(), 4u);
  // The fifth segment was never translated, yet the worker clears the count when it gives up.
  EXPECT_EQ(engine_status(*engine.shared).queue, 0u);
}

}  // namespace
}  // namespace zx::translation
