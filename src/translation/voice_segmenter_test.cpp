/*
 * Checks the segmenter by pushing runs of voiced and silent frames through it and comparing its
 * events with a short text trace. Each pushed frame carries its number and is also kept in a list,
 * so a frame event's time leads back to the frame it must contain. The table covers opening,
 * bridging, closing, cutting and flushing. Separate tests pin what a single push returns, the
 * handling of digital silence, the precision of the threshold comparison, the level formula and
 * the clamping of settings.
 */
#include "translation/voice_segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zx::translation {
namespace {

// A frame that carries its number in one sample, so every emitted frame can be checked against
// the time it was pushed at. Voiced frames are at about -10 dBFS, silent ones below -70 dBFS
// (frame 0 of a silence is digital silence).
AudioFrame numbered_frame(std::uint64_t n, bool voiced) {
  AudioFrame frame;
  if (voiced) frame.samples.fill(10000);
  // The remainders keep the number from changing the loudness class: a silent frame's sample stays
  // at 63 or less, and a voiced one stays below 30000, which fits in 16 bits.
  frame.samples[1] = static_cast<std::int16_t>(voiced ? n % 30000 : n % 64);
  return frame;
}

// Runs of voiced (true) or silent frames.
using Pattern = std::vector<std::pair<bool, int>>;

struct SegmenterRun {
  std::string trace;     // "S200 F200..500 E620": starts, runs of frames 20 ms apart, ends
  bool frames_in_place = true;  // every Frame event carries the frame pushed at its time
  std::vector<VoiceEvent> last_push;
};

// Writes events as text and joins consecutive Frame events into one item while their times grow by
// exactly 20 ms. A skipped or repeated frame breaks the run and shows up as an extra F item, so
// comparing the traces also checks that there are no gaps.
std::string trace_of(const std::vector<VoiceEvent>& events) {
  std::string out;
  auto add = [&](std::string item) {
    if (!out.empty()) out += ' ';
    out += item;
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const VoiceEvent& e = events[i];
    if (e.kind == VoiceEvent::Kind::Start) add("S" + std::to_string(e.at_ms));
    if (e.kind == VoiceEvent::Kind::End) add("E" + std::to_string(e.at_ms));
    if (e.kind != VoiceEvent::Kind::Frame) continue;
    std::size_t j = i;
    while (j + 1 < events.size() && events[j + 1].kind == VoiceEvent::Kind::Frame &&
           events[j + 1].at_ms == events[j].at_ms + 20)
      ++j;
    add("F" + std::to_string(e.at_ms) + (j > i ? ".." + std::to_string(events[j].at_ms) : ""));
    // Jumps to the last frame of the run, so that the loop goes on with the event after it.
    i = j;
  }
  return out;
}

// Pushes the pattern frame by frame, optionally flushes, then checks the collected events. A
// frame's index in `pushed` is its number on the segmenter's clock, so time / 20 finds the
// original. `last_push` holds what the final push returned, without the events of the flush.
SegmenterRun run_segmenter(const Pattern& pattern, bool flush, EngineConfig config = {}) {
  VoiceSegmenter segmenter(clamp_engine_config(config));
  std::vector<AudioFrame> pushed;
  std::vector<VoiceEvent> all;
  SegmenterRun run;
  for (auto [voiced, count] : pattern) {
    for (int i = 0; i < count; ++i) {
      pushed.push_back(numbered_frame(pushed.size(), voiced));
      run.last_push = segmenter.push_frame(pushed.back());
      all.insert(all.end(), run.last_push.begin(), run.last_push.end());
    }
  }
  if (flush) {
    auto tail = segmenter.flush_segmenter();
    all.insert(all.end(), tail.begin(), tail.end());
  }
  for (const VoiceEvent& e : all) {
    if (e.kind != VoiceEvent::Kind::Frame) continue;
    // The range test comes before the lookup, so an event with a time past the input is reported
    // as misplaced instead of reading outside `pushed`.
    if (e.at_ms % 20 != 0 || e.at_ms / 20 >= pushed.size() || !(pushed[e.at_ms / 20] == e.frame))
      run.frames_in_place = false;
  }
  run.trace = trace_of(all);
  return run;
}

constexpr bool V = true;
constexpr bool S = false;

TEST(VoiceSegmenter, EventsAndTimes) {
  EngineConfig short_limit;
  // The opening push sends 16 frames, ten of pre-roll and six voiced, which already passes this
  // limit. The cases expect the whole batch to go out before the cut (F200..500 E520) and the next
  // voiced frame to open again at 520.
  short_limit.max_utterance_frames = 10;
  EngineConfig long_hangover;
  // 510 / 20 is 25.5, so rounding down would close after 25 silent frames. The two cases with 25
  // and 26 silent frames tell the roundings apart.
  long_hangover.hangover_ms = 510;  // 26 frames
  EngineConfig no_hangover;
  no_hangover.hangover_ms = 0;  // clamped to 20 ms: one frame
  // Times follow from frame numbers. With 20 silent frames the voice starts at frame 20, or 400
  // ms; ten frames of pre-roll move the Start back to frame 10, or 200 ms, and the sixth voiced
  // frame is number 25, at 500 ms. An End lies 20 ms after the last frame sent.
  const struct {
    std::string_view name;
    Pattern pattern;
    bool flush;
    EngineConfig config;
    std::string_view trace;
  } cases[] = {
      {"five voiced frames open nothing", {{S, 20}, {V, 5}, {S, 40}}, true, {}, ""},
      {"six voiced frames open with ten of pre-roll", {{S, 20}, {V, 6}}, false, {}, "S200 F200..500"},
      {"pre-roll is only what there is", {{V, 6}}, false, {}, "S0 F0..100"},
      {"a 300 ms gap is bridged", {{S, 20}, {V, 20}, {S, 15}, {V, 10}}, true, {}, "S200 F200..1280 E1300"},
      {"hangover closes with five frames of post-roll", {{S, 20}, {V, 20}, {S, 25}}, false, {}, "S200 F200..880 E900"},
      {"24 silent frames keep the utterance open", {{S, 20}, {V, 20}, {S, 24}}, false, {}, "S200 F200..780"},
      {"the closing silence is the next pre-roll",
       {{S, 20}, {V, 20}, {S, 25}, {V, 6}},
       false,
       {},
       "S200 F200..880 E900 S1100 F1100..1400"},
      {"hangover rounds up to whole frames", {{S, 20}, {V, 20}, {S, 25}}, false, long_hangover, "S200 F200..780"},
      {"hangover of 26 frames", {{S, 20}, {V, 20}, {S, 26}}, false, long_hangover, "S200 F200..880 E900"},
      {"hangover clamped to one frame", {{V, 6}, {S, 1}}, false, no_hangover, "S0 F0..120 E140"},
      {"cut after 750 frames, next voiced frame opens at once",
       {{V, 752}},
       false,
       {},
       "S0 F0..14980 E15000 S15000 F15000..15020"},
      {"a silent frame after a cut clears the continuation", {{V, 750}, {S, 1}, {V, 5}}, true, {}, "S0 F0..14980 E15000"},
      {"then six voiced frames open again",
       {{V, 750}, {S, 1}, {V, 6}},
       false,
       {},
       "S0 F0..14980 E15000 S15000 F15000..15120"},
      {"cut in the push that opens", {{S, 20}, {V, 6}}, false, short_limit, "S200 F200..500 E520"},
      {"continuation after a cut in the opening push",
       {{S, 20}, {V, 7}},
       false,
       short_limit,
       "S200 F200..500 E520 S520 F520"},
      {"flush after a voiced frame ends right after it", {{V, 10}}, true, {}, "S0 F0..180 E200"},
      {"flush sends at most the post-roll", {{V, 10}, {S, 8}}, true, {}, "S0 F0..280 E300"},
      {"flush when idle sends nothing", {{S, 3}, {V, 3}}, true, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SegmenterRun run = run_segmenter(c.pattern, c.flush, c.config);
    EXPECT_EQ(run.trace, c.trace);
    EXPECT_TRUE(run.frames_in_place);
  }
}

TEST(VoiceSegmenter, OpeningPushAndContinuationPush) {
  SegmenterRun open = run_segmenter({{S, 20}, {V, 6}}, false);
  // One Start, ten frames of pre-roll and the six voiced frames all come out of the push that
  // completes the voiced run.
  ASSERT_EQ(open.last_push.size(), 17u);
  EXPECT_EQ(open.last_push[0].kind, VoiceEvent::Kind::Start);
  EXPECT_EQ(open.last_push[0].at_ms, 200u);

  // Frames 0 to 749 fill the first utterance, so the last push is frame 750, at 15000 ms. It must
  // open at once, without waiting for six voiced frames and without sending audio a second time.
  SegmenterRun cut = run_segmenter({{V, 751}}, false);
  ASSERT_EQ(cut.last_push.size(), 2u);  // the continuation opens with its own frame alone
  EXPECT_EQ(cut.last_push[0].kind, VoiceEvent::Kind::Start);
  EXPECT_EQ(cut.last_push[1].kind, VoiceEvent::Kind::Frame);
  EXPECT_EQ(cut.last_push[1].at_ms, 15000u);
}

TEST(VoiceSegmenter, DigitalSilenceIsNeverVoiced) {
  EngineConfig config;
  config.threshold_db = -90.0f;
  // With the lowest threshold the clamp allows and a run of one frame, a single frame judged
  // voiced would produce events at once.
  config.min_voice_frames = 1;
  VoiceSegmenter segmenter(clamp_engine_config(config));
  AudioFrame silence;
  EXPECT_EQ(frame_level_db(silence), -HUGE_VAL);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(segmenter.push_frame(silence).empty());
  AudioFrame quiet;
  quiet.samples[0] = 1;  // about -108 dBFS: below any threshold
  EXPECT_TRUE(segmenter.push_frame(quiet).empty());
}

TEST(VoiceSegmenter, LevelIsComparedAsF32) {
  // 134 × 328, 185 × 327 and one 402: just below -40 dBFS as a double, exactly -40 as an f32.
  AudioFrame frame;
  // The squares add up to 34359725, while exactly -40 dBFS would need 34359738.368. That is about
  // 1.7e-6 dB too low, and floats of this size lie about 3.8e-6 apart, so the level rounds to -40.
  std::size_t i = 0;
  for (; i < 134; ++i) frame.samples[i] = 328;
  for (; i < 319; ++i) frame.samples[i] = 327;
  frame.samples[319] = 402;
  const double level = frame_level_db(frame);
  ASSERT_LT(level, -40.0);
  ASSERT_EQ(static_cast<float>(level), -40.0f);
  EngineConfig config;
  config.min_voice_frames = 1;
  VoiceSegmenter segmenter(clamp_engine_config(config));
  // The default threshold is -40, so the frame opens an utterance only if the level is narrowed to
  // float before the comparison and a level equal to the threshold counts as voiced.
  EXPECT_FALSE(segmenter.push_frame(frame).empty());
}

TEST(FrameLevelDb, Levels) {
  AudioFrame full;
  full.samples.fill(-32768);
  EXPECT_EQ(frame_level_db(full), 0.0);
  AudioFrame tenth;
  // The alternating signs give a mean of zero, so the expected level can come only from the
  // squares: 3277 / 32768 is just over 0.1, or about -20 dB.
  for (std::size_t i = 0; i < kFrameSamples; ++i) tenth.samples[i] = i % 2 ? 3277 : -3277;
  EXPECT_NEAR(frame_level_db(tenth), -20.0, 0.01);
}

TEST(EngineConfig, Clamps) {
  const struct {
    std::uint64_t hangover_in, hangover_out;
    float threshold_in, threshold_out;
  } cases[] = {
      {0, 20, -40.0f, -40.0f},
      {500, 500, -95.0f, -90.0f},
      {9000, 5000, 3.0f, 0.0f},
      {20, 20, NAN, -40.0f},
      {5000, 5000, -INFINITY, -40.0f},
      {1, 20, INFINITY, -40.0f},
  };
  // An infinite threshold must become -40 and not the nearer end of the range, which shows that
  // the finite test runs before the range clamp. A NaN that slipped through would fail too, since
  // it equals nothing.
  for (const auto& c : cases) {
    EngineConfig config;
    config.hangover_ms = c.hangover_in;
    config.threshold_db = c.threshold_in;
    EngineConfig clamped = clamp_engine_config(config);
    EXPECT_EQ(clamped.hangover_ms, c.hangover_out);
    EXPECT_EQ(clamped.threshold_db, c.threshold_out);
  }
}

}  // namespace
}  // namespace zx::translation
