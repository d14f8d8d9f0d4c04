#include "mixer/x32_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <thread>

#include "core/child_process.h"
#include "mixer/gain_panel.h"
#include "mixer/gain_routing.h"
#include "mixer/mixer_control.h"
#include "mixer/testing/x32_peer.h"

namespace zx::mixer {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleModel;
using testing::meter_blob;
using testing::ReceivedDatagram;
using testing::X32Peer;

OscMessage msg(std::string address, std::vector<OscArg> args = {}) { return {std::move(address), std::move(args)}; }

std::vector<std::string> first_addresses(const std::vector<ReceivedDatagram>& received, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::min(n, received.size()); ++i) {
    out.push_back(received[i].message ? received[i].message->address : "?");
  }
  return out;
}

std::vector<std::string> expected_start(int selected) {
  std::vector<std::string> out = {"/info", "/xremote", "/meters"};
  char nn[8];
  for (int n = 1; n <= 32; ++n) {
    std::snprintf(nn, sizeof nn, "%02d", n);
    for (const char* suffix : {"mix/on", "config/name", "mix/fader"}) out.push_back("/ch/" + std::string(nn) + "/" + suffix);
  }
  std::snprintf(nn, sizeof nn, "%02d", selected);
  out.push_back("/ch/" + std::string(nn) + "/config/name");
  out.push_back("/ch/" + std::string(nn) + "/config/source");
  for (const char* block : {"1-8", "9-16", "17-24", "25-32"}) out.push_back(std::string("/config/routing/IN/") + block);
  return out;
}

// Waits (bounded) until the state satisfies `done`.
bool wait_for_state(const X32Client& client, const std::function<bool(const MixerState&)>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done(*client.state.lock())) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(X32Reply, ChannelRepliesMakeEntriesOnlyForChannelsOneToThirtyTwo) {
  auto state = new_live_mixer_state("x");
  const auto apply = [&](OscMessage m) { return apply_x32_reply(state, m, MixerClock::now()); };
  apply(msg("/ch/7/mix/on", {std::int32_t{1}}));
  apply(msg("/ch/33/mix/on", {std::int32_t{1}}));
  apply(msg("/ch/07", {std::int32_t{1}}));
  apply(msg("/ch/0/mix/on", {std::int32_t{1}}));
  apply(msg("/ch/002/mix/fader", {1.5f}));
  apply(msg("/ch/02/mix/on", {0.5f}));
  apply(msg("/ch/12/config/name", {std::string("  ")}));
  apply(msg("/ch/12/mix/on", {0.4f}));
  apply(msg("/ch/03/config/name", {std::string(" Pult ")}));
  apply(msg("/ch/03/mix/on", {std::string("1")}));
  ASSERT_EQ(state.channels.size(), 4u);
  EXPECT_EQ(state.channels[0], (MixerChannel{2, "Ch 2", {}, {}, true, 1.0f}));
  EXPECT_EQ(state.channels[1], (MixerChannel{3, "Pult", {}, {}, false, {}}));
  EXPECT_EQ(state.channels[2], (MixerChannel{7, "Ch 7", {}, {}, true, {}}));
  EXPECT_EQ(state.channels[3], (MixerChannel{12, "Ch 12", {}, {}, false, {}}));
  // A switch without argument is off.
  apply(msg("/ch/7/mix/on"));
  EXPECT_FALSE(state.channels[2].on);
}

// A name from the console is what the desk itself can hold: at most twelve characters, no control
// characters, valid UTF-8; one left blank by that is not taken.
TEST(X32Reply, ChannelNamesAreCutToWhatTheDeskHolds) {
  const struct {
    std::string reported;
    std::string kept;  // "Ch 5" when the name is not taken
  } cases[] = {
      {"Predikstol", "Predikstol"},
      {"Sångmikrofon vänster", "Sångmikrofon"},
      {std::string(4068, 'A'), "AAAAAAAAAAAA"},
      {"Tal\x1b[31m\x07", "Tal[31m"},
      {" \x1b\x07 ", "Ch 5"},
      {"Kör\xff\xfe", "Kör\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc2\x85" "Bas\x7f", "Bas"},
      {"Tal\u202Eabc", "Talabc"},              // a desk's override never turns the panel's text
      {"\u2067Kör\u2069 vänster", "Kör vänster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    auto state = new_live_mixer_state("x");
    apply_x32_reply(state, msg("/ch/05/config/name", {c.reported}), MixerClock::now());
    ASSERT_EQ(state.channels.size(), 1u);
    EXPECT_EQ(state.channels[0].name, c.kept);
  }
}

// A source number the desk does not have is not taken: the input stays what the desk said before.
TEST(X32Reply, ASourceOutsideTheDesksTableIsIgnored) {
  auto state = new_live_mixer_state("x");
  state.selected = 3;
  const auto now = MixerClock::now();
  for (std::int32_t block = 0; block < 4; ++block) {
    const char* names[] = {"1-8", "9-16", "17-24", "25-32"};
    apply_x32_reply(state, msg(std::string("/config/routing/IN/") + names[block], {block}), now);
  }
  apply_x32_reply(state, msg("/ch/03/config/source", {std::int32_t{3}}), now);
  ASSERT_TRUE(state.input);
  EXPECT_EQ(state.input->address, "/headamp/002/gain");
  for (const std::int32_t outside : {-1, 65, 1000, std::numeric_limits<std::int32_t>::min()}) {
    apply_x32_reply(state, msg("/ch/03/config/source", {outside}), now);
    EXPECT_EQ(state.source, 3) << outside;
    EXPECT_EQ(state.input->address, "/headamp/002/gain") << outside;
  }
  // The ends of the table are taken: 0 (off) and 64 (the last bus) have the channel's trim.
  for (const std::int32_t inside : {0, 64}) {
    apply_x32_reply(state, msg("/ch/03/config/source", {inside}), now);
    EXPECT_EQ(state.input->address, "/ch/03/preamp/trim") << inside;
  }
}

// "/info" answers the OSC server's version, the console's name, its model and its firmware.
TEST(X32Reply, InfoGivesFirmwareAndModel) {
  const struct {
    std::vector<OscArg> args;
    std::optional<std::string> firmware;
    std::optional<std::string> model;
  } cases[] = {
      {{std::string("V2.07"), std::string("osc-server"), std::string("X32 "), std::string(" 4.06 ")}, "4.06", "X32 "},
      {{std::string(" V4.06 "), std::string("osc-server"), std::string("X32 ")}, "old", "X32 "},
      {{std::string("V2.07"), std::string("osc-server"), std::string("X32"), std::string(" ")}, "old", "X32"},
      {{std::string("V2.07"), std::string("osc-server"), std::string("X32"), std::int32_t{4}}, "old", "X32"},
      {{std::string("V4"), std::string("X32C")}, "old", "X32C"},
      {{std::string("V4"), std::string("X32C"), std::int32_t{5}}, "old", "X32C"},
      {{std::string("V4"), std::string("X32C"), std::string(" ")}, "old", "old"},
      {{std::string("V4")}, "old", "old"},
      {{std::string(" "), std::int32_t{1}}, "old", "old"},
      {{}, "old", "old"},
      // What a hostile desk sends is kept under the rule of stored texts: cleaned, cut.
      {{std::string("V2.07"), std::string("osc-server"), std::string("X32\u202Eexe.gnp"), std::string("4.06\u2067")},
       "4.06", "X32exe.gnp"},
      {{std::string("V2.07"), std::string("osc-server"), std::string(100000, 'M'), std::string(100000, '9')},
       std::string(32, '9'), std::string(32, 'M')},
  };
  for (const auto& c : cases) {
    auto state = new_live_mixer_state("x");
    state.firmware = "old";
    state.model = "old";
    EXPECT_TRUE(apply_x32_reply(state, msg("/info", c.args), MixerClock::now()).empty());
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.firmware, c.firmware);
    EXPECT_EQ(state.model, c.model);
  }
}

TEST(X32Reply, MeterBlobsAreReadOnlyWhenWhole) {
  std::array<float, 96> values{};
  values[0] = 0.5f;    // channel 1 level
  values[4] = 0.1f;    // channel 5 level
  values[36] = 0.5f;   // channel 5 gate
  values[68] = 1.0f;   // channel 5 compressor
  const auto blob = meter_blob(values);
  const struct {
    OscBytes bytes;
    bool taken;
  } cases[] = {
      {blob, true},
      {OscBytes(blob.begin(), blob.begin() + 387), false},
      {meter_blob(values, 95), false},
  };
  for (const auto& c : cases) {
    auto state = new_live_mixer_state("x");
    state.selected = 5;
    EXPECT_TRUE(apply_x32_reply(state, msg("/meters/1", {c.bytes}), MixerClock::now()).empty());
    if (c.taken) {
      EXPECT_FLOAT_EQ(state.vu_db, -20.0f);
      EXPECT_FLOAT_EQ(state.gate_gr_db, 6.0206f);
      EXPECT_EQ(state.comp_gr_db, 0.0f);
      EXPECT_FLOAT_EQ(state.peak_db, -20.0f);
    } else {
      EXPECT_EQ(state.vu_db, -90);
      EXPECT_EQ(state.gate_gr_db, 0);
    }
  }
  // Channel 0 selected reads channel 1; silence is -90 and a closed gate 90.
  auto state = new_live_mixer_state("x");
  state.selected = 0;
  apply_x32_reply(state, msg("/meters/1", {blob}), MixerClock::now());
  EXPECT_NEAR(state.vu_db, -6.0206f, 1e-4);
  EXPECT_EQ(state.gate_gr_db, 90);
  // A lower level does not lower the peak.
  apply_x32_reply(state, msg("/meters/1", {meter_blob({})}), MixerClock::now());
  EXPECT_EQ(state.vu_db, -90);
  EXPECT_NEAR(state.peak_db, -6.0206f, 1e-4);
}

TEST(X32Reply, RoutingSourceAndGainFollowTheSelectedChannel) {
  auto state = new_live_mixer_state("x");
  state.selected = 6;
  const auto now = MixerClock::now();
  // A source for another channel only makes its entry.
  EXPECT_TRUE(apply_x32_reply(state, msg("/ch/05/config/source", {std::int32_t{5}}), now).empty());
  EXPECT_FALSE(state.source);
  EXPECT_EQ(state.channels.size(), 1u);
  // A block as Float is not taken.
  apply_x32_reply(state, msg("/config/routing/IN/9-16", {4.0f}), now);
  EXPECT_FALSE(state.routing_blocks[1]);
  EXPECT_TRUE(apply_x32_reply(state, msg("/ch/06/config/source", {std::int32_t{6}}), now).empty());
  EXPECT_EQ(state.source, 6);
  apply_x32_reply(state, msg("/config/routing/IN/1-8", {std::int32_t{0}}), now);
  apply_x32_reply(state, msg("/config/routing/IN/9-16", {std::int32_t{4}}), now);
  apply_x32_reply(state, msg("/config/routing/IN/17-24", {std::int32_t{10}}), now);
  const auto asked = apply_x32_reply(state, msg("/config/routing/IN/25-32", {std::int32_t{16}}), now);
  EXPECT_EQ(asked, (std::vector<OscOut>{{"/headamp/005/gain", {}, {}}}));
  // A trim reply is not the head amplifier's.
  apply_x32_reply(state, msg("/ch/06/preamp/trim", {0.75f}), now);
  EXPECT_FALSE(state.gain_db);
  apply_x32_reply(state, msg("/headamp/005/gain", {std::int32_t{1}}), now);
  EXPECT_FALSE(state.gain_db);
  apply_x32_reply(state, msg("/headamp/005/gain", {0.75f}), now);
  EXPECT_EQ(state.gain_db, 42.0f);
  // User routes.
  state.routing_blocks[0] = 20;
  EXPECT_EQ(apply_x32_reply(state, msg("/config/userrout/in/06", {std::int32_t{9}}), now),
            (std::vector<OscOut>{{"/headamp/008/gain", {}, {}}}));
  EXPECT_TRUE(apply_x32_reply(state, msg("/config/userrout/in/x", {std::int32_t{9}}), now).empty());
}

// A gain goes out with its read-back; until the desk reports it, it is sent again, and the desk's
// own answers decide what the panel shows.
TEST(X32Command, AGainIsPendingUntilTheDeskReportsIt) {
  const auto t0 = MixerClock::now();
  const auto fresh = [&] {
    auto state = new_live_mixer_state("x");
    state.selected = 9;
    state.input = trim_target(9, "Digital Trim");
    state.gain_db = 0;
    (void)apply_mixer_command(state, SetGain{9, 10}, t0);
    return state;
  };
  const OscOut set{"/ch/09/preamp/trim", {}, 28.0f / 36.0f};
  const OscOut ask{"/ch/09/preamp/trim", {}, {}};
  {
    SCOPED_TRACE("sent again until confirmed");
    auto state = fresh();
    EXPECT_TRUE(repeat_unconfirmed_gain(state, t0 + 100ms, 500ms).empty());
    EXPECT_EQ(repeat_unconfirmed_gain(state, t0 + 500ms, 500ms), (std::vector<OscOut>{set, ask}));
    EXPECT_TRUE(repeat_unconfirmed_gain(state, t0 + 900ms, 500ms).empty());
    apply_x32_reply(state, msg("/ch/09/preamp/trim", {0.5f}), t0);  // an answer from before the set
    EXPECT_EQ(state.gain_db, 0.0f);
    ASSERT_EQ(state.pending_gains.size(), 1u);
    apply_x32_reply(state, msg("/ch/09/preamp/trim", {28.0f / 36.0f}), t0);
    EXPECT_EQ(state.gain_db, 10.0f);
    EXPECT_TRUE(state.pending_gains.empty());
    EXPECT_TRUE(repeat_unconfirmed_gain(state, t0 + 5s, 500ms).empty());
  }
  {
    SCOPED_TRACE("a desk that keeps another value keeps it");
    auto state = fresh();
    for (int i = 1; i <= kGainAnswersBeforeGivingUp; ++i) {
      EXPECT_EQ(state.pending_gains.size(), 1u) << i;
      if (i > 1) {
        EXPECT_EQ(repeat_unconfirmed_gain(state, t0 + i * 500ms, 500ms), (std::vector<OscOut>{set, ask}));
      }
      apply_x32_reply(state, msg("/ch/09/preamp/trim", {0.25f}), t0);
    }
    EXPECT_TRUE(state.pending_gains.empty());
    EXPECT_EQ(state.gain_db, -9.0f);
  }
  {
    SCOPED_TRACE("a set lost on the way is sent again however many polls answer meanwhile");
    auto state = fresh();
    for (int i = 0; i < 3 * kGainAnswersBeforeGivingUp; ++i) {
      apply_x32_reply(state, msg("/ch/09/preamp/trim", {0.25f}), t0);
    }
    ASSERT_EQ(state.pending_gains.size(), 1u);
    EXPECT_EQ(repeat_unconfirmed_gain(state, t0 + 500ms, 500ms), (std::vector<OscOut>{set, ask}));
    apply_x32_reply(state, msg("/ch/09/preamp/trim", {28.0f / 36.0f}), t0);
    EXPECT_TRUE(state.pending_gains.empty());
    EXPECT_EQ(state.gain_db, 10.0f);
  }
  {
    SCOPED_TRACE("the desk feeds the channel from another input now");
    auto state = fresh();
    state.input = headamp_target(4);
    // At once, in the head amplifier's steps, and not while the desk is not heard.
    EXPECT_TRUE(repeat_unconfirmed_gain(state, t0 + 100ms, 500ms, false).empty());
    EXPECT_EQ(repeat_unconfirmed_gain(state, t0 + 100ms, 500ms),
              (std::vector<OscOut>{{"/headamp/004/gain", {}, 22.0f / 72.0f}, {"/headamp/004/gain", {}, {}}}));
    ASSERT_EQ(state.pending_gains.size(), 1u);
    EXPECT_EQ(state.pending_gains.at(9).address, "/headamp/004/gain");
  }
  for (const bool silence : {true, false}) {
    SCOPED_TRACE(silence ? "the desk read anew after a silence" : "the desk back after a short gap");
    auto state = fresh();
    const auto queries = reread_console(state, silence);
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries.front().address, "/info");
    EXPECT_EQ(state.input.has_value(), !silence);  // shown until the answers are in, after a short gap
    // The gain waits for the desk's answers, then goes to the input they name.
    ASSERT_EQ(state.pending_gains.size(), 1u);
    EXPECT_TRUE(repeat_unconfirmed_gain(state, t0 + 1s, 500ms).empty());
    EXPECT_TRUE(apply_mixer_command(state, SetGain{9, 4}, t0 + 1s).empty());
    EXPECT_EQ(state.pending_gains.at(9).db, 4.0f);
    apply_x32_reply(state, msg("/ch/09/config/source", {std::int32_t{9}}), t0);
    std::int32_t group = 0;  // input 9 on the second group of local inputs: head amplifier 8
    for (const char* block : {"1-8", "9-16", "17-24", "25-32"}) {
      apply_x32_reply(state, msg(std::string("/config/routing/IN/") + block, {group++}), t0);
    }
    EXPECT_FALSE(state.rereading);
    EXPECT_EQ(repeat_unconfirmed_gain(state, t0 + 1s, 500ms),
              (std::vector<OscOut>{{"/headamp/008/gain", {}, 16.0f / 72.0f}, {"/headamp/008/gain", {}, {}}}));
  }
}

// Two operators, each with a gain for a channel of their own: neither gain drops the other, each
// goes to its own channel's input and is done when the desk reports it.
TEST(X32Command, GainsOfTwoChannelsAreKeptSideBySide) {
  const auto t0 = MixerClock::now();
  auto state = new_live_mixer_state("x");
  state.selected = 3;
  state.input = headamp_target(3);
  const OscOut three{"/headamp/003/gain", {}, 50.0f / 72.0f};
  const OscOut five{"/headamp/006/gain", {}, 32.0f / 72.0f};
  EXPECT_EQ(apply_mixer_command(state, SetGain{3, 38}, t0),
            (std::vector<OscOut>{three, {"/headamp/003/gain", {}, {}}}));
  clear_channel_selection(state, 5);  // the other operator's choice; its input read from the desk
  state.input = headamp_target(6);
  EXPECT_EQ(apply_mixer_command(state, SetGain{5, 20}, t0),
            (std::vector<OscOut>{five, {"/headamp/006/gain", {}, {}}}));
  ASSERT_EQ(state.pending_gains.size(), 2u);
  EXPECT_EQ(gain_status_at(state, t0).pending_db, 20.0f);  // the panel shows its own channel's
  EXPECT_EQ(repeat_unconfirmed_gain(state, t0 + 1s, 500ms),
            (std::vector<OscOut>{three, {"/headamp/003/gain", {}, {}}, five, {"/headamp/006/gain", {}, {}}}));
  apply_x32_reply(state, msg("/headamp/003/gain", {50.0f / 72.0f}), t0);
  ASSERT_EQ(state.pending_gains.size(), 1u);
  EXPECT_EQ(state.pending_gains.count(5), 1u);
  apply_x32_reply(state, msg("/headamp/006/gain", {32.0f / 72.0f}), t0);
  EXPECT_TRUE(state.pending_gains.empty());
  EXPECT_EQ(state.gain_db, 20.0f);
}

TEST(X32Command, SelectionGainAndSpeechPreset) {
  auto state = new_live_mixer_state("x");
  state.voice = true;
  state.mixbus = 3;
  EXPECT_EQ(apply_mixer_command(state, SelectChannel{9}),
            (std::vector<OscOut>{{"/ch/09/config/name", {}, {}},
                                 {"/ch/09/config/source", {}, {}},
                                 {"/config/routing/IN/1-8", {}, {}},
                                 {"/config/routing/IN/9-16", {}, {}},
                                 {"/config/routing/IN/17-24", {}, {}},
                                 {"/config/routing/IN/25-32", {}, {}}}));
  EXPECT_FALSE(state.voice);
  EXPECT_EQ(state.mixbus, 3);
  EXPECT_TRUE(apply_mixer_command(state, SetGain{9, 3}).empty());
  state.input = trim_target(9, "Digital Trim");
  state.gain_db = 2;
  const auto t0 = MixerClock::now();
  EXPECT_EQ(apply_mixer_command(state, SetGain{9, 10.1f}, t0),
            (std::vector<OscOut>{{"/ch/09/preamp/trim", {}, 28.0f / 36.0f}, {"/ch/09/preamp/trim", {}, {}}}));
  // Pending until the desk reports it; the panel keeps the desk's value meanwhile.
  EXPECT_EQ(state.gain_db, 2.0f);
  EXPECT_EQ(state.pending_gains, (std::map<std::uint8_t, PendingGain>{
                                     {9, {9, "/ch/09/preamp/trim", 10.0f, 28.0f / 36.0f, t0, 0, {}, {}, false}}}));
  {
    // A desk not heard for a poll round may have moved the channel: the gain waits for its input
    // (read again when it answers) instead of going to the one known before.
    auto unheard = state;
    EXPECT_TRUE(apply_mixer_command(unheard, SetGain{9, 6}, t0, false).empty());
    EXPECT_EQ(unheard.pending_gains,
              (std::map<std::uint8_t, PendingGain>{{9, {9, "", 6.0f, 0, t0, 0, {}, {}, false}}}));
    EXPECT_TRUE(repeat_unconfirmed_gain(unheard, t0, 500ms, false).empty());
  }
  const auto preset = apply_mixer_command(state, ApplyVoice{5});
  const std::vector<OscOut> expected = {
      {"/ch/09/preamp/hpon", 1, {}},  {"/ch/09/preamp/hpf", {}, 0.5f}, {"/ch/09/gate/on", 1, {}},
      {"/ch/09/gate/mode", 2, {}},    {"/ch/09/gate/thr", {}, 0.35f},  {"/ch/09/gate/range", {}, 0.2f},
      {"/ch/09/dyn/on", 1, {}},       {"/ch/09/dyn/ratio", 3, {}},     {"/ch/09/dyn/thr", {}, 0.6f},
      {"/ch/09/dyn/mgain", {}, 0.15f}, {"/ch/09/mix/05/type", 4, {}}};
  EXPECT_EQ(preset, expected);
  // The send's tap point lives on the odd bus of each pair.
  for (const auto& [bus, address] : {std::pair{1, "/ch/09/mix/01/type"}, std::pair{2, "/ch/09/mix/01/type"},
                                     std::pair{12, "/ch/09/mix/11/type"}, std::pair{16, "/ch/09/mix/15/type"}}) {
    EXPECT_EQ(apply_mixer_command(state, ApplyVoice{static_cast<std::uint8_t>(bus)}).back(), (OscOut{address, 4, {}}))
        << bus;
  }
  EXPECT_EQ(apply_mixer_command(state, ApplyVoice{std::nullopt}).size(), 10u);
  state.selected = 0;
  EXPECT_TRUE(apply_mixer_command(state, ApplyVoice{5}).empty());
  EXPECT_TRUE(state.voice);
}

TEST(X32Client, StartSubscribesPollsAndAsksForTheSelection) {
  X32Peer peer;
  peer.change([](ConsoleModel& m) {
    m.names[4] = "Pult";
    m.on[4] = 1;
    m.faders[4] = 0.25f;
    m.sources[2] = 3;
  });
  const auto client = start_mixer(peer.address());
  ASSERT_TRUE(peer.wait_for_count(105));
  EXPECT_EQ(first_addresses(peer.received(), 105), expected_start(3));
  // Queries carry no type tags at all; the subscription carries its one String.
  const auto received = peer.received();
  EXPECT_EQ(received[3].bytes.size(), 16u);  // "/ch/01/mix/on" and 3 NULs
  EXPECT_EQ(received[2].message->args, (std::vector<OscArg>{std::string("/meters/1")}));
  EXPECT_EQ(received[2].bytes.size(), 24u);

  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) {
    return s.connected && s.model && s.input && s.gain_db && s.channels.size() == 32;
  }));
  const auto status = mixer_status(client);
  EXPECT_EQ(status.host, peer.address());
  EXPECT_EQ(status.model, "X32 Rack");
  EXPECT_EQ(status.firmware, "4.06");
  EXPECT_EQ(status.channels[4].name, "Pult");
  EXPECT_TRUE(status.channels[4].on);
  EXPECT_EQ(status.channels[4].fader, 0.25f);
  const auto panel = mixer_gain_status(client);
  EXPECT_EQ(panel.address, "/headamp/002/gain");
  EXPECT_EQ(panel.db, 24.0f);
  stop_x32_thread(client);
}

TEST(X32Client, TheGainPanelDrivesTheConsole) {
  X32Peer peer;
  peer.change([](ConsoleModel& m) {
    m.sources[6] = 3;  // channel 7 on input 3 ...
    m.blocks = {21, 4, 10, 16};  // ... which is user-routing slot 11
    m.user_routes[11] = 40;      // AES50-A 8
    m.gains["/headamp/039/gain"] = 0.25f;
    m.meters[6] = 0.1f;
  });
  const auto client = start_mixer(peer.address());
  ASSERT_TRUE(select_mixer_channel(client, 7));
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) { return s.selected == 7 && s.gain_db.has_value(); }));
  auto panel = mixer_gain_status(client);
  EXPECT_EQ(panel.routing, "AES50-A 8 (-12..+60 dB)");
  EXPECT_EQ(panel.db, 6.0f);
  ASSERT_TRUE(set_mixer_gain(client, 10.3f));
  ASSERT_TRUE(set_mixer_mixbus(client, 2));
  ASSERT_TRUE(peer.wait_until([](const auto& r) {
    return std::any_of(r.begin(), r.end(), [](const ReceivedDatagram& d) {
      return d.message && d.message->address == "/ch/07/mix/01/type";
    });
  }));
  // The console took the send's tap point: post-fader on the pair of buses 1 and 2.
  EXPECT_EQ(peer.model().send_types, (std::map<std::pair<int, int>, std::int32_t>{{{7, 1}, 4}}));
  const auto received = peer.received();
  const auto gain = std::find_if(received.begin(), received.end(), [](const ReceivedDatagram& d) {
    return d.message && d.message->address == "/headamp/039/gain" && !d.message->args.empty();
  });
  ASSERT_NE(gain, received.end());
  EXPECT_EQ(gain->message->args, (std::vector<OscArg>{(10.5f + 12.0f) / 72.0f}));
  // The user-routing slot was asked once.
  EXPECT_EQ(std::count_if(received.begin(), received.end(),
                          [](const ReceivedDatagram& d) {
                            return d.message && d.message->address == "/config/userrout/in/11";
                          }),
            1);
  // The meters of channel 7 arrive at the peer's steady rate.
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) { return s.vu_db == -20.0f; }));
  stop_x32_thread(client);
}

// How many times the desk was asked "/info" (at the start, and once after each break).
std::ptrdiff_t info_requests(const std::vector<ReceivedDatagram>& received) {
  return std::count_if(received.begin(), received.end(),
                       [](const ReceivedDatagram& d) { return d.message && d.message->address == "/info"; });
}

// The desk away (switched off, cable out) and back: a gain asked for meanwhile is refused rather
// than shown as applied, and after the break the panel shows the gain the desk has.
TEST(X32Client, AfterABreakTheSelectedInputIsReadFromTheDesk) {
  X32Peer peer;
  peer.set_meters(false);
  peer.change([](ConsoleModel& m) { m.sources[2] = 3; });  // channel 3 on local input 3
  X32Timing timing;
  timing.poll_every = 100ms;
  const auto client = share_mixer_state(new_live_mixer_state(peer.address()));
  start_x32_thread(client, peer.address(), timing);
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) { return s.gain_db == 24.0f; }));

  // Gone: two more rounds of polls unanswered, so nothing it said is still on its way, and no
  // word for longer than the silence allows.
  peer.set_silent(true);
  const auto asked = peer.received().size();
  ASSERT_TRUE(peer.wait_for_count(asked + 2 * 96));
  client.state.lock()->last_reply = MixerClock::now() - kMixerSilence - 1s;
  const auto refused = set_mixer_gain(client, 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kConsoleSilentText);
  ASSERT_FALSE(set_mixer_mixbus(client, 3));
  {
    const auto state = client.state.lock();
    EXPECT_EQ(state->gain_db, 24.0f);
    EXPECT_FALSE(state->voice);
    EXPECT_TRUE(state->commands.empty());
  }
  EXPECT_FALSE(mixer_gain_status(client).connected);

  // Back with another gain (set at the desk meanwhile): the panel follows the desk.
  peer.change([](ConsoleModel& m) { m.gains["/headamp/002/gain"] = 0.25f; });
  peer.set_silent(false);
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) { return s.gain_db == 6.0f; }));
  const auto panel = mixer_gain_status(client);
  EXPECT_TRUE(panel.connected);
  EXPECT_EQ(panel.routing, "Local XLR 3 (-12..+60 dB)");
  // The first answer after the break brings the re-read, asked for right after that answer is
  // taken in: the gain it carried may show before the question reaches the desk.
  ASSERT_TRUE(peer.wait_until([&](const auto& r) { return info_requests(r) >= 2; }));
  const auto received = peer.received();
  EXPECT_EQ(info_requests(received), 2);
  EXPECT_TRUE(std::none_of(received.begin(), received.end(), [](const ReceivedDatagram& d) {
    return d.message && d.message->address == "/headamp/002/gain" && !d.message->args.empty();
  }));
  ASSERT_TRUE(set_mixer_gain(client, 10));
  stop_x32_thread(client);
}

bool has_datagram(const std::vector<ReceivedDatagram>& received, const std::string& address,
                  const std::vector<OscArg>& args) {
  return std::any_of(received.begin(), received.end(), [&](const ReceivedDatagram& d) {
    return d.message && d.message->address == address && d.message->args == args;
  });
}

// The link cut for a few seconds just as the operator sets a gain: the panel keeps showing what
// the desk has until the desk reports the new value, and the value reaches the desk once the
// link is back.
TEST(X32Client, AGainSetDuringAShortBreakReachesTheDeskBeforeItIsShown) {
  X32Peer peer;
  peer.set_meters(false);
  peer.change([](ConsoleModel& m) { m.sources[2] = 3; });  // channel 3 on local input 3, at +24 dB
  X32Timing timing;
  timing.poll_every = 200ms;
  timing.confirm_every = 200ms;
  const auto client = share_mixer_state(new_live_mixer_state(peer.address()));
  start_x32_thread(client, peer.address(), timing);
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) { return s.gain_db == 24.0f; }));

  peer.set_dropping(true);
  const auto set = set_mixer_gain(client, 36);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->db, 24.0f);
  // The requests are lost for three seconds: the panel goes on saying what the desk has.
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(mixer_gain_status(client).db, 24.0f) << i;
  }
  EXPECT_EQ(peer.model().gains.count("/headamp/002/gain"), 0u);

  peer.set_dropping(false);
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) { return s.gain_db == 36.0f && s.pending_gains.empty(); }));
  EXPECT_EQ(peer.model().gains.at("/headamp/002/gain"), 48.0f / 72.0f);
  EXPECT_EQ(mixer_gain_status(client).db, 36.0f);
  stop_x32_thread(client);
}

// A desk back after a break has forgotten its subscribers (it was restarted): the client
// subscribes again as it reads the desk anew, so a source changed at the desk right after the
// return is reported (the renewal every 8 s would come after the change, and the desk reports a
// change only to those subscribed when it happens), and a gain goes to the input the channel has
// now.
TEST(X32Client, ADeskBackAfterABreakReportsItsChangesAtOnce) {
  X32Peer peer;
  peer.set_meters(false);
  peer.change([](ConsoleModel& m) { m.sources[2] = 3; });
  const auto client = share_mixer_state(new_live_mixer_state(peer.address()));
  start_x32_thread(client, peer.address());  // the periods of a real run: subscription every 8 s
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) {
    return s.input && s.input->address == "/headamp/002/gain" && s.gain_db;
  }));

  // Switched off, on again: it knows nobody; and the program has not heard it for longer than
  // the silence allows.
  peer.set_dropping(true);
  std::this_thread::sleep_for(300ms);
  peer.restart();
  client.state.lock()->last_reply = MixerClock::now() - kMixerSilence - 1s;
  peer.set_dropping(false);
  // Within a poll round the desk answers and is read anew.
  ASSERT_TRUE(peer.wait_until([&](const auto& r) { return info_requests(r) >= 2; }));

  peer.change_at_desk([](ConsoleModel& m) { m.sources[2] = 5; });
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) {
    return s.input && s.input->address == "/headamp/004/gain" && s.gain_db;
  }));

  ASSERT_TRUE(set_mixer_gain(client, 30));
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) { return s.gain_db == 30.0f; }));
  EXPECT_EQ(peer.model().gains.at("/headamp/004/gain"), 42.0f / 72.0f);
  EXPECT_FALSE(has_datagram(peer.received(), "/headamp/002/gain", {OscArg{42.0f / 72.0f}}));
  stop_x32_thread(client);
}

TEST(X32Client, PeriodsFollowTheClockAndBadDatagramsAreDropped) {
  X32Peer peer;
  peer.set_meters(false);
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  X32Timing timing;
  timing.clock = [offset] { return MixerClock::now() + std::chrono::milliseconds(offset->load()); };
  const auto client = share_mixer_state(new_live_mixer_state(peer.address()));
  const StopToken flag;
  std::thread thread([&] { x32_thread_main(peer.address(), client.state, flag, timing); });

  ASSERT_TRUE(peer.wait_for_count(99));
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) { return s.channels.size() == 32; }));
  // Two seconds on: a poll without a subscription.
  const auto before = peer.received().size();
  *offset += 2000;
  ASSERT_TRUE(peer.wait_for_count(before + 96));
  auto addresses = peer.addresses();
  // The first round's queries of the selection may still have been on their way at `before`.
  EXPECT_NE(std::find(addresses.begin() + static_cast<long>(before), addresses.end(), "/ch/01/mix/on"), addresses.end());
  EXPECT_EQ(std::count(addresses.begin() + static_cast<long>(before), addresses.end(), "/xremote"), 0);
  // Eight seconds after the first subscription: the next one, then the poll. (Six seconds without
  // a reply also look like a break to the client, which may subscribe once more at the next reply.)
  *offset += 6000;
  ASSERT_TRUE(peer.wait_until([](const auto& r) {
    return std::count_if(r.begin(), r.end(), [](const ReceivedDatagram& d) {
             return d.message && d.message->address == "/meters";
           }) >= 2;
  }));
  addresses = peer.addresses();
  const auto second = std::find(addresses.begin() + 3, addresses.end(), "/xremote");
  ASSERT_NE(second, addresses.end());
  EXPECT_EQ(*(second + 1), "/meters");

  // Garbage, a cut datagram over 4096 bytes and a wrong type change nothing; the loop runs on.
  peer.send_raw({'/', 'c', 'h'});
  peer.send_raw({0xff, 0xfe, 0, 0});
  auto cut = osc_message("/ch/02/config/name", {OscArg{std::string("Lång")}});
  cut.resize(5000, 0);
  peer.send_raw(cut);
  peer.send_raw(osc_message("/ch/04/mix/fader", {OscArg{std::string("0.5")}}));
  peer.send_raw(osc_message("/ch/01/config/name", {OscArg{std::string("Sist")}}));
  ASSERT_TRUE(wait_for_state(client, [](const MixerState& s) { return s.channels[0].name == "Sist"; }));
  {
    const auto state = client.state.lock();
    EXPECT_EQ(state->channels[1].name, "Ch 2");
    EXPECT_EQ(state->channels[3].fader, 0.0f);
  }

  // Silent: the thread goes on polling, the panel calls the console gone after 12 s.
  peer.set_silent(true);
  const auto last = *client.state.lock()->last_reply;
  const auto polled = peer.received().size();
  *offset += 2000;
  ASSERT_TRUE(peer.wait_for_count(polled + 96));
  {
    auto state = client.state.lock();
    EXPECT_TRUE(gain_status_at(*state, last + 12s).connected);
    EXPECT_FALSE(gain_status_at(*state, last + 12500ms).connected);
  }

  flag.request_stop();
  thread.join();  // the stop flag ends it
}

TEST(X32Client, RefusedRepliesKeepTheThreadAlive) {
  auto peer = std::make_unique<X32Peer>();
  const auto port = peer->port();
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  X32Timing timing;
  timing.clock = [offset] { return MixerClock::now() + std::chrono::milliseconds(offset->load()); };
  const auto address = peer->address();
  const auto client = share_mixer_state(new_live_mixer_state(address));
  const StopToken flag;
  std::thread thread([&] { x32_thread_main(address, client.state, flag, timing); });
  ASSERT_TRUE(peer->wait_for_count(99));
  peer->close_port();
  peer.reset();
  // Polls into a closed port come back as port-unreachable, seen by the next receive.
  for (int i = 0; i < 3; ++i) {
    *offset += 2000;
    std::this_thread::sleep_for(100ms);
  }
  // A console on the same port again gets the next poll.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bound.sin_port = htons(port);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  bool polled = false;
  for (int i = 0; i < 200 && !polled; ++i) {
    *offset += 2000;
    pollfd p{fd, POLLIN, 0};
    polled = ::poll(&p, 1, 100) > 0;
  }
  ::close(fd);
  EXPECT_TRUE(polled);
  flag.request_stop();
  thread.join();
}

TEST(X32Client, AnUnusableAddressEndsTheThreadAtOnce) {
  const auto client = share_mixer_state(new_live_mixer_state("x"));
  const StopToken flag;
  x32_thread_main("127.0.0.1:notaport", client.state, flag);  // returns
  EXPECT_FALSE(client.state.lock()->connected);
}

// oscdump (liblo) reads what carries arguments with a codec of its own (it drops queries, which
// carry no type tags): the subscription and the speech preset.
TEST(X32Client, AnIndependentDecoderReadsTheTypedRequests) {
  // A free port for oscdump: taken, noted, given back.
  int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const auto port = ntohs(address.sin_port);
  ::close(probe);

  auto dump = ChildProcess::spawn("oscdump", {"-L", std::to_string(port)}, {.pipe_stdout = true});
  ASSERT_TRUE(dump) << "oscdump (liblo-tools) is needed";
  // Wait until oscdump holds the port.
  bool listening = false;
  for (int i = 0; i < 500 && !listening; ++i) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    listening = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    if (!listening) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(listening);

  const auto client = start_mixer("127.0.0.1:" + std::to_string(port));
  {
    // oscdump only listens; the console counts as heard so that the preset is sent.
    auto state = client.state.lock();
    state->connected = true;
    state->last_reply = MixerClock::now();
  }
  ASSERT_TRUE(set_mixer_mixbus(client, 12));
  std::string out;
  char buffer[4096];
  while (std::count(out.begin(), out.end(), '\n') < 12) {
    pollfd p{dump->stdout_fd(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 20000), 0) << out;
    const auto n = ::read(dump->stdout_fd(), buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  stop_x32_thread(client);
  dump->kill();
  // Each line is a time tag, a space, then the message.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos && lines.size() < 12; start = end + 1) {
    const auto line = out.substr(start, end - start);
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  const std::vector<std::string> expected = {
      "/meters s \"/meters/1\"",       "/ch/03/preamp/hpon i 1",      "/ch/03/preamp/hpf f 0.500000",
      "/ch/03/gate/on i 1",            "/ch/03/gate/mode i 2",        "/ch/03/gate/thr f 0.350000",
      "/ch/03/gate/range f 0.200000",  "/ch/03/dyn/on i 1",           "/ch/03/dyn/ratio i 3",
      "/ch/03/dyn/thr f 0.600000",     "/ch/03/dyn/mgain f 0.150000", "/ch/03/mix/11/type i 4"};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace zx::mixer
