/*
 * Checks the demo parts one by one: the scripted recogniser's clock and queue, the transcript's
 * refusals and contents, the pacing of the source, and the settings handed to engine and
 * translator. Events are made by hand and the sleep is replaced by a recorder, so no test waits
 * for real time to pass.
 */
#include "translation/demo_sources.h"

#include <gtest/gtest.h>

#include "translation/translator.h"

namespace zx::translation {
namespace {

VoiceEvent event(VoiceEvent::Kind kind, std::uint64_t at_ms) { return VoiceEvent{kind, at_ms, {}}; }

// Dereferences the result without a check, so it must hold a value; the caller asserts that first
// where a failure is possible.
std::vector<std::uint64_t> ends_of(const Result<std::vector<Segment>, EngineError>& segments) {
  std::vector<std::uint64_t> out;
  for (const Segment& s : *segments) out.push_back(s.end_ms);
  return out;
}

TEST(ScriptedRecognizer, ReleasesWhatTheAudioClockHasReached) {
  ScriptedRecognizer recognizer({{1, 0, 100, "a", "sv", true},
                                 {2, 0, 500, "b", "sv", true},
                                 {3, 0, 300, "c", "sv", true},  // held back by the one before
                                 {4, 0, 900, "d", "sv", true}});
  using K = VoiceEvent::Kind;
  // The steps share one recogniser, so their order matters. Start at 400 would release the first
  // segment if it moved the clock. End at 499 is one millisecond short of the second segment; End
  // at 500 releases it together with the third, whose own end of 300 had long passed.
  const struct {
    VoiceEvent event;
    std::uint64_t clock;
    std::vector<std::uint64_t> released;
  } steps[] = {
      {event(K::Start, 400), 0, {}},
      {event(K::Frame, 60), 80, {}},
      {event(K::Frame, 80), 100, {100}},
      {event(K::Frame, 20), 100, {}},  // the clock never goes back
      {event(K::End, 499), 499, {}},
      {event(K::End, 500), 500, {500, 300}},
  };
  for (const auto& step : steps) {
    auto released = recognizer.feed(step.event);
    ASSERT_TRUE(released);
    EXPECT_EQ(recognizer.clock_ms(), step.clock);
    EXPECT_EQ(ends_of(released), step.released);
  }
  EXPECT_EQ(ends_of(recognizer.finish()), (std::vector<std::uint64_t>{900}));
  EXPECT_TRUE(recognizer.finish()->empty());
}

TEST(ScriptedRecognizer, TranscriptRefusals) {
  // The second transcript is readable but repeats id 1 after its final segment, so it fails in
  // validation. Its message counts segments from 0, which makes the second entry "segment 1".
  const struct {
    std::string_view json;
    std::string_view error;
  } cases[] = {
      {"inte json", "felaktig inställning: ogiltig fixture: expected value at line 1 column 1"},
      {R"([{"id":1,"start_ms":0,"end_ms":10,"text":"a","lang":"sv","is_final":true},
           {"id":1,"start_ms":0,"end_ms":20,"text":"a","lang":"sv","is_final":false}])",
       "ogiltigt segment: segment 1 (id 1): kommer efter sitt slutgiltiga segment"},
  };
  for (const auto& c : cases) {
    auto recognizer = new_scripted_recognizer(c.json);
    ASSERT_FALSE(recognizer);
    EXPECT_EQ(format_engine_error(recognizer.error()), c.error);
  }
}

TEST(DemoTranscript, TenSegmentsSixFinal) {
  auto segments = read_segments_json(demo_transcript_json());
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 10u);
  EXPECT_EQ(std::count_if(segments->begin(), segments->end(), [](const Segment& s) { return s.is_final; }), 6);
  EXPECT_TRUE(validate_segments(*segments));
  EXPECT_EQ(segments->back().text, "Ibland är det svårt att tro, men vi är aldrig ensamma.");
  EXPECT_TRUE(demo_transcript());
}

TEST(PacedSource, SleepsAfterEachFrame) {
  std::vector<std::chrono::nanoseconds> pauses;
  // 330 samples are one frame of 320 and a rest of 10, so two frames come out; the third call
  // finds the end and does not sleep.
  PacedSource source(SyntheticSpeech{std::vector<std::int16_t>(330, 1), 0}, 60.0,
                     [&](std::chrono::nanoseconds pause) { pauses.push_back(pause); });
  ASSERT_TRUE(*source.next_frame());
  ASSERT_TRUE(*source.next_frame());
  EXPECT_FALSE(*source.next_frame());
  ASSERT_EQ(pauses.size(), 2u);
  // Only an upper bound can be checked, because time passes between the calls. The second pause
  // may be nearly two periods long, since the recorder returns at once and that frame is due
  // 666,666 ns after the start.
  EXPECT_LE(pauses[0], std::chrono::nanoseconds(333333));  // what is left of 0.02 s / 60
}

TEST(DemoEngineParts, DemoSettings) {
  // The translator is only stored in the parts, so a null one is enough to look at the settings.
  auto parts = demo_engine_parts(1.0, nullptr);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->config, (EngineConfig{6, 500, 10, 5, 750, -40.0f}));
  EXPECT_TRUE(parts->source);
  EXPECT_TRUE(parts->recognizer);
}

TEST(DemoEngineParts, DemoTranslator) {
  auto translator = new_demo_translator();
  const TranslatorConfig& config = translator->config();
  EXPECT_EQ(config.base_delay, std::chrono::milliseconds(250));
  EXPECT_EQ(config.max_delay, std::chrono::seconds(4));
  EXPECT_EQ(config.max_attempts, 3u);
  EXPECT_EQ(config.backoff_factor, 2u);
  EXPECT_EQ(config.cache_capacity, 512u);
  EXPECT_FALSE(config.include_unverified);
  // The engine calls it through its translator interface.
  std::shared_ptr<CaptionTranslator> engine_side = translator;
  const CaptionLine line = engine_side->translate(Segment{7, 0, 900, "Gud är god.", "sv", true}, "fa");
  EXPECT_EQ(line.text, "[demo fa] Gud är god.");
  EXPECT_EQ(line.lang, "fa");
  EXPECT_EQ(line.segment_id, 7u);
  EXPECT_TRUE(line.rtl);
  EXPECT_FALSE(line.untranslated);
}

}  // namespace
}  // namespace zx::translation
