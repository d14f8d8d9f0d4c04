/*
 * Checks the demo console at rest and then through the calls the mixer page makes. The first test
 * looks at the built state and the channel lists derived from it; the second selects channels one
 * by one and changes gain and mixbus on a shared client.
 */
#include "mixer/demo_mixer.h"

#include <gtest/gtest.h>

#include "mixer/gain_panel.h"

namespace zx::mixer {
namespace {

TEST(DemoMixer, SixteenChannelsAndChannelThreeOnItsHeadAmplifier) {
  const auto state = demo_mixer();
  EXPECT_EQ(state.mode, MixerMode::Demo);
  EXPECT_EQ(state.host, "demo");
  EXPECT_EQ(state.model, "X32 Producer");
  EXPECT_EQ(state.firmware, "V4.06");
  EXPECT_TRUE(state.connected);
  ASSERT_EQ(state.channels.size(), 16u);
  EXPECT_EQ(state.channels[2], (MixerChannel{3, "Predikan", {}, {}, true, 0.78f}));
  EXPECT_EQ(state.channels[14].name, "Gäst");
  // A fader of 0 is a value, not an absent one.
  EXPECT_EQ(state.channels[1].fader, 0.0f);
  ASSERT_TRUE(state.input);
  // The address counts from 0 and the label from 1: channel 3 is head amplifier 002 but Local XLR
  // 3.
  EXPECT_EQ(state.input->address, "/headamp/002/gain");
  EXPECT_EQ(state.input->routing, "Local XLR 3 (-12..+60 dB)");
  EXPECT_EQ(state.gain_db, 24.0f);
  EXPECT_EQ(state.source, 3);

  const auto client = share_mixer_state(demo_mixer());
  auto status = mixer_status(client);
  EXPECT_EQ(status.channels.size(), 16u);
  // Five of the sixteen rows are switched on: 3, 4, 7, 9 and 13.
  EXPECT_EQ(collect_mixer_channels(status).size(), 5u);
  // A count of 32 extends the list past the demo rows; the added channels get a "Ch" name and no
  // fader.
  set_mixer_names(client, MixerNames{{}, 32});
  status = mixer_status(client);
  ASSERT_EQ(status.channels.size(), 32u);
  EXPECT_EQ(status.channels[16], (MixerChannel{17, "Ch 17", {}, {}, false, {}}));
}

TEST(DemoMixer, EachChannelResolvesThroughTheFixedRouting) {
  const struct {
    int channel;
    std::string kind;
    std::string routing;
    float db;
  } cases[] = {
      {13, "trim", "Digital Trim (-18..+18 dB)", 0},  {14, "trim", "Digital Trim (-18..+18 dB)", 0},
      {9, "headamp", "AES50-A 1 (-12..+60 dB)", 24},  {26, "trim", "USB Card Trim (-18..+18 dB)", 0},
      {20, "headamp", "AES50-B 4 (-12..+60 dB)", 24}, {1, "headamp", "Local XLR 1 (-12..+60 dB)", 24},
  };
  const auto client = share_mixer_state(demo_mixer());
  // Channel 26 has no row on the demo console but still resolves, because routing depends on the
  // number alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    const auto panel = select_mixer_channel(client, c.channel);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->kind, c.kind);
    EXPECT_EQ(panel->routing, c.routing);
    EXPECT_EQ(panel->db, c.db);
  }
  // Gain and preset act at once and queue nothing.
  ASSERT_TRUE(select_mixer_channel(client, 3));
  const auto set = set_mixer_gain(client, 7.3f);
  ASSERT_TRUE(set);
  // The panel shows the value gain_to_console stored, not the 7.3 asked for.
  EXPECT_EQ(set->db, 7.5f);
  const auto voice = set_mixer_mixbus(client, 4);
  ASSERT_TRUE(voice);
  EXPECT_TRUE(voice->voice);
  EXPECT_EQ(voice->mixbus, 4);
  // A gain left in the queue would also show up as pending in the panel.
  EXPECT_TRUE(client.state.lock()->commands.empty());
}

}  // namespace
}  // namespace zx::mixer
