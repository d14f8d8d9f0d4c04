/*
 * These tests drive the panel operations against Off, Live and Demo states built in memory. No
 * client thread runs, so commands queued in Live mode stay in the deque where a test can compare
 * them, and the test plays the desk by writing replies, inputs and gains into the locked state.
 * Rules that depend on time are checked through functions that take an explicit instant, so
 * nothing sleeps. The last two tests pin the exact bytes of the JSON record in both key orders.
 */
#include "mixer/gain_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/record.h"
#include "mixer/demo_mixer.h"
#include "mixer/gain_routing.h"
#include "mixer/mixer_records.h"

namespace zx::mixer {
namespace {

using namespace std::chrono_literals;

// With no input the panel still answers with a full status: it falls back to the trim's kind,
// range and step and leaves the address empty. A new state has channel 3 selected, hence "Ch 3".
TEST(GainPanel, OffShowsNoInputAndRefusesAGain) {
  const auto client = share_mixer_state(new_mixer_state());
  const auto panel = mixer_gain_status(client);
  EXPECT_EQ(panel.routing, "ingen ingång");
  EXPECT_EQ(panel.kind, "trim");
  EXPECT_EQ(panel.address, "");
  EXPECT_EQ(panel.min_db, -18);
  EXPECT_EQ(panel.max_db, 18);
  EXPECT_EQ(panel.step, 0.25f);
  EXPECT_EQ(panel.name, "Ch 3");
  EXPECT_EQ(panel.target_db, -18);
  // The value 1 is finite and Off is never silent, so the refusal comes from the missing input.
  EXPECT_EQ(set_mixer_gain(client, 1).error(), "ingången är inte klar");
  // Selecting in Off queues nothing.
  ASSERT_TRUE(select_mixer_channel(client, 5));
  EXPECT_TRUE(client.state.lock()->commands.empty());
}

// This Live state has never heard from its console, so the silence rule would refuse every gain
// and preset. Getting the other texts shows that the value and range checks run before it.
TEST(GainPanel, RefusalsLeaveTheStateAsItWas) {
  const auto client = share_mixer_state(new_live_mixer_state("10.0.0.9"));
  // 0 and 33 lie just outside the range. 255 would fit the status's eight-bit channel and is still
  // refused.
  for (const int bad : {0, 33, -1, 255}) {
    EXPECT_EQ(select_mixer_channel(client, bad).error(), "kanalen ska vara 1–32");
  }
  EXPECT_EQ(client.state.lock()->selected, 3);
  EXPECT_EQ(set_mixer_gain(client, std::numeric_limits<float>::infinity()).error(), "ogiltig gain");
  EXPECT_EQ(set_mixer_gain(client, std::numeric_limits<float>::quiet_NaN()).error(), "ogiltig gain");
  EXPECT_EQ(set_mixer_mixbus(client, 0).error(), "mixbus ska vara 1–16");
  EXPECT_EQ(set_mixer_mixbus(client, 17).error(), "mixbus ska vara 1–16");
  // Written straight into the state because select_mixer_channel would refuse 40. The preset
  // checks the stored selection again and does not rely on the selecting operation.
  client.state.lock()->selected = 40;
  EXPECT_EQ(set_mixer_mixbus(client, 2).error(), "kanalen ska vara 1–32");
  // Locked only after the last operation, since each operation takes the state lock itself.
  const auto state = client.state.lock();
  EXPECT_FALSE(state->voice);
  EXPECT_TRUE(state->commands.empty());
}

TEST(GainPanel, LiveQueuesWorkForTheClientThread) {
  const auto client = share_mixer_state(new_live_mixer_state("10.0.0.9"));
  {
    // Without a recent reply the gain below would be refused with kConsoleSilentText and never
    // reach the input check. The block ends the lock before the next operation needs it.
    auto state = client.state.lock();  // the console has answered
    state->connected = true;
    state->last_reply = MixerClock::now();
  }
  const auto panel = select_mixer_channel(client, 7);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->routing, "läser ingång…");
  EXPECT_EQ(panel->address, "");
  EXPECT_FALSE(panel->db);
  // This refusal must leave nothing behind: the queue compared further down has no entry for it.
  EXPECT_EQ(set_mixer_gain(client, 3).error(), "ingången är inte klar");
  // Sets by hand what update_gain_input would fill in from the desk's replies.
  client.state.lock()->input = trim_target(7, "Digital Trim");
  // Queued in steps of the input's kind; the panel shows the desk's value until the desk has it.
  const auto trim = set_mixer_gain(client, 3.1f);
  ASSERT_TRUE(trim);
  EXPECT_FALSE(trim->db);
  // The head amplifier steps by 0.5 dB, so 3.3 becomes 3.5, where the trim's 0.25 dB step would
  // give 3.25. 3.1 becomes 3.0 under both.
  client.state.lock()->input = headamp_target(6);
  EXPECT_FALSE(set_mixer_gain(client, 3.1f)->db);
  EXPECT_FALSE(set_mixer_gain(client, 3.3f)->db);
  const auto voice = set_mixer_mixbus(client, std::nullopt);
  ASSERT_TRUE(voice);
  EXPECT_TRUE(voice->voice);
  EXPECT_FALSE(voice->mixbus);
  const auto commands = client.state.lock()->commands;
  // The queue keeps order and does not merge equal gains: the first 3.0 was rounded for the trim,
  // the second for the head amplifier. Each gain carries the channel it was meant for.
  EXPECT_EQ(commands, (std::deque<MixerCommand>{SelectChannel{7}, SetGain{7, 3.0f}, SetGain{7, 3.0f}, SetGain{7, 3.5f},
                                                ApplyVoice{std::nullopt}}));
  // The gain on its way is marked as such; the shown value stays the desk's.
  EXPECT_EQ(voice->pending_db, 3.5f);
  EXPECT_FALSE(voice->db);
  // The channel already selected keeps its input and preset, and nothing is queued: a gain sent
  // with its own channel goes on to the input the desk named.
  const auto same = select_mixer_channel(client, 7);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->address, "/headamp/006/gain");
  EXPECT_TRUE(same->voice);
  EXPECT_EQ(client.state.lock()->commands.size(), commands.size());
  ASSERT_TRUE(set_mixer_gain(client, 4));
  // Another channel clears the preset and the input.
  ASSERT_TRUE(select_mixer_channel(client, 8));
  const auto state = client.state.lock();
  EXPECT_FALSE(state->voice);
  EXPECT_FALSE(state->input);
  EXPECT_FALSE(state->gain_db);
}

// One instant t0 serves the whole table, so the ages are exact. The limit is inclusive: a reply 12
// s old still counts, one 12.5 s old does not.
TEST(GainPanel, ValuesForASilentLiveConsoleAreRefused) {
  const auto t0 = MixerClock::now();
  const struct {
    const char* name;
    MixerState state;
    std::optional<MixerInstant> last_reply;
    bool silent;
  } cases[] = {
      {"live, never heard", new_live_mixer_state("x"), std::nullopt, true},
      {"live, heard 12 s ago", new_live_mixer_state("x"), t0 - 12s, false},
      {"live, heard 12.5 s ago", new_live_mixer_state("x"), t0 - 12500ms, true},
      {"demo", demo_mixer(), std::nullopt, false},
      {"off", new_mixer_state(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = c.state;
    state.last_reply = c.last_reply;
    // Only the Live cases get the flag from the table; Demo and Off keep what their own state came
    // with.
    if (state.mode == MixerMode::Live) state.connected = c.last_reply.has_value();
    EXPECT_EQ(live_console_silent(state, t0), c.silent);
  }
  // Refused before the input is looked at; nothing is queued or shown as set.
  auto live = new_live_mixer_state("x");
  // With an input and a gain in place, silence is the only reason left for refusing the gain.
  live.input = trim_target(3, "Digital Trim");
  live.gain_db = 1;
  const auto client = share_mixer_state(std::move(live));
  const auto gain = set_mixer_gain(client, 5);
  ASSERT_FALSE(gain);
  EXPECT_EQ(gain.error(), kConsoleSilentText);
  const auto voice = set_mixer_mixbus(client, 2);
  ASSERT_FALSE(voice);
  EXPECT_EQ(voice.error(), kConsoleSilentText);
  const auto state = client.state.lock();
  EXPECT_EQ(state->gain_db, 1.0f);
  EXPECT_FALSE(state->voice);
  EXPECT_FALSE(state->mixbus);
  EXPECT_TRUE(state->commands.empty());
}

// After 500 ms the peak is -6 - 24 * 0.5 = -18 dB. After 2000 ms only 1.5 s count, giving -6 - 36
// = -42, which is below the current level, so the panel shows that level, -20. With no time passed
// the peak stands at -6.
TEST(GainPanel, ThePeakFallsTwentyFourDecibelsASecondForAtMostOneAndAHalf) {
  for (const auto& [after, shown] : {std::pair{500ms, -18.0f}, std::pair{2000ms, -20.0f}, std::pair{0ms, -6.0f}}) {
    auto state = new_live_mixer_state("x");
    const auto t0 = MixerClock::now();
    state.peak_db = -6;
    state.peak_at = t0;
    state.vu_db = -20;
    EXPECT_EQ(gain_status_at(state, t0 + after).vu_db, shown);
    // The peak's instant moves along with the decay; if it stayed at t0, the next call would
    // subtract the same time again.
    EXPECT_EQ(state.peak_at, t0 + after);
  }
}

// The stored flag is true throughout, and the age of the last reply decides what is shown. The
// rule is applied to the state itself, so the instant within the limit is tried first. A demo
// console stays connected even with a reply a minute old.
TEST(GainPanel, ALiveConsoleSilentForMoreThanTwelveSecondsIsGone) {
  auto state = new_live_mixer_state("x");
  const auto t0 = MixerClock::now();
  state.connected = true;
  state.last_reply = t0;
  EXPECT_TRUE(gain_status_at(state, t0 + 12s).connected);
  EXPECT_FALSE(gain_status_at(state, t0 + 12500ms).connected);
  auto demo = demo_mixer();
  demo.last_reply = t0;
  EXPECT_TRUE(gain_status_at(demo, t0 + 60s).connected);
}

TEST(GainPanel, TheDemoMeterSwingsBetweenItsBounds) {
  auto state = demo_mixer();
  const auto t0 = state.created_at;
  for (int tenth = 0; tenth < 100; ++tenth) {
    const auto now = t0 + std::chrono::milliseconds(100 * tenth);
    // The returned panel is ignored because its level is peak-held; the raw meter value is the one
    // left in the state.
    gain_status_at(state, now);
    // The bounds correspond to amplitudes of about 0.085 and 0.168, on either side of the starting
    // level 0.126.
    EXPECT_GE(state.vu_db, -21.4f);
    EXPECT_LE(state.vu_db, -15.5f);
    EXPECT_EQ(state.gate_gr_db, 0);
    EXPECT_EQ(state.comp_gr_db, state.vu_db > -16 ? 3.0f : 0.5f);
  }
  // At t = 0 the level is 0.126: about -17.99 dB.
  auto fresh = demo_mixer();
  gain_status_at(fresh, fresh.created_at);
  EXPECT_NEAR(fresh.vu_db, 20 * std::log10(0.126f), 1e-4);
}

// Channel 20 is a valid console channel, so it can be selected and still needs a name to show; the
// number supplies it.
TEST(GainPanel, ASelectionAboveTheCountIsNamedByNumber) {
  auto state = demo_mixer();
  clear_channel_selection(state, 20);
  const auto panel = gain_status_at(state, MixerClock::now());
  EXPECT_EQ(panel.name, "Ch 20");
  EXPECT_FALSE(panel.console);
}

TEST(GainPanel, TheRecordAndTheGenericValue) {
  MixerGainStatus s;
  s.channel = 3;
  s.name = "Predikan";
  s.connected = true;
  s.host = "demo";
  s.routing = "Local XLR 3 (-12..+60 dB)";
  s.kind = "headamp";
  s.address = "/headamp/002/gain";
  s.db = 0.7777778f;
  s.min_db = -12;
  s.max_db = 60;
  s.step = 0.5f;
  // JSON has no NaN, so the record must write null even though this member is not optional.
  s.vu_db = std::numeric_limits<float>::quiet_NaN();
  s.gate_gr_db = 0;
  // Must come out as 0.1, the shortest text for the float; widened to double first it would show
  // as 0.10000000149.
  s.comp_gr_db = 0.1f;
  s.mixbus = 4;
  s.voice = true;
  EXPECT_EQ(write_mixer_gain_json(s),
            R"j({"channel":3,"name":"Predikan","console":null,"connected":true,"host":"demo","model":null,)j"
            R"j("firmware":null,"routing":"Local XLR 3 (-12..+60 dB)","kind":"headamp","address":"/headamp/002/gain",)j"
            R"j("db":0.7777778,"min_db":-12.0,"max_db":60.0,"step":0.5,"vu_db":null,"gate_gr_db":0.0,)j"
            R"j("comp_gr_db":0.1,"mixbus":4,"target_db":-18.0,"voice":true,"pending_db":null})j");
  // "/api/mixer" nests it with keys in byte order, the numbers as the panel writes them.
  EXPECT_EQ(
      json::write_record(s, json::JsonStyle::Compact, json::KeyOrder::Sorted),
      R"j({"address":"/headamp/002/gain","channel":3,"comp_gr_db":0.1,"connected":true,)j"
      R"j("console":null,"db":0.7777778,"firmware":null,"gate_gr_db":0.0,"host":"demo",)j"
      R"j("kind":"headamp","max_db":60.0,"min_db":-12.0,"mixbus":4,"model":null,"name":"Predikan",)j"
      R"j("pending_db":null,"routing":"Local XLR 3 (-12..+60 dB)","step":0.5,"target_db":-18.0,"voice":true,"vu_db":null})j");
}

// Every optional member with a value: the record's exact bytes.
TEST(GainPanel, TheRecordWithEveryOptionalSet) {
  MixerGainStatus s;
  // 255 here and mixbus 0 below are values the operations refuse: the writer does not check
  // ranges, and a mixbus of 0 must stay distinct from null.
  s.channel = 255;
  // The quotes have to be escaped, while the non-ASCII letter passes through unchanged.
  s.name = "Kör \"1\"";
  s.console = "X32";
  s.host = "10.0.0.5";
  s.model = "X32 Rack";
  s.firmware = "4.06";
  s.routing = "AES50 A 1";
  s.kind = "trim";
  s.address = "/ch/01/preamp/trim";
  s.db = -18.0f;
  s.min_db = -18;
  s.max_db = 18;
  s.step = 0.25f;
  s.vu_db = -60;
  s.gate_gr_db = 1.5f;
  s.comp_gr_db = 3;
  s.mixbus = 0;
  s.target_db = -20;
  s.pending_db = 2.5f;
  EXPECT_EQ(write_mixer_gain_json(s),
            R"j({"channel":255,"name":"Kör \"1\"","console":"X32","connected":false,"host":"10.0.0.5",)j"
            R"j("model":"X32 Rack","firmware":"4.06","routing":"AES50 A 1","kind":"trim",)j"
            R"j("address":"/ch/01/preamp/trim","db":-18.0,"min_db":-18.0,"max_db":18.0,"step":0.25,"vu_db":-60.0,)j"
            R"j("gate_gr_db":1.5,"comp_gr_db":3.0,"mixbus":0,"target_db":-20.0,"voice":false,"pending_db":2.5})j");
}

}  // namespace
}  // namespace zx::mixer
