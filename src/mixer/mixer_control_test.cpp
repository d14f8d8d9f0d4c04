/*
 * Drives the switch between the Off, Demo and Live modes by text, and the parsing of console
 * addresses. A handle is made once by start_mixer and kept, as connect_mixer changes the shared
 * state behind it. Results are read from the returned panel, from the state under its lock and
 * from the worker's stop token. A test that goes live ends with stop_x32_thread or a switch to
 * Off.
 */
#include "mixer/mixer_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mixer/testing/x32_peer.h"

namespace zx::mixer {
namespace {

using namespace std::chrono_literals;

// The temporary lock ends with the expression, after the mode is copied, so a caller holds
// nothing.
MixerMode mode_of(const X32Client& client) { return client.state.lock()->mode; }

TEST(MixerControl, StartChoosesOffDemoOrLive) {
  EXPECT_EQ(mode_of(start_mixer(std::nullopt)), MixerMode::Off);
  EXPECT_EQ(mode_of(start_mixer(" \t")), MixerMode::Off);
  EXPECT_EQ(mode_of(start_mixer("demo")), MixerMode::Demo);
  EXPECT_EQ(mode_of(start_mixer(" mock ")), MixerMode::Demo);
  testing::X32Peer peer;
  const auto live = start_mixer(" " + peer.address() + " ");
  EXPECT_EQ(mode_of(live), MixerMode::Live);
  EXPECT_EQ(live.state.lock()->host, peer.address());
  EXPECT_TRUE(peer.wait_for_count(1));
  stop_x32_thread(live);
}

TEST(MixerControl, AddressesAreResolvedWithTheConsolePort) {
  const auto plain = parse_x32_address(" 127.0.0.1 ");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ip, "127.0.0.1");
  EXPECT_EQ(plain->port, 10023);
  const auto port = parse_x32_address("127.0.0.1:9000");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->port, 9000);
  const auto six = parse_x32_address("[::1]:10024");
  ASSERT_TRUE(six);
  EXPECT_EQ(six->ip, "::1");
  // The refusal quotes the text untrimmed: the first of the two spaces belongs to the message, the
  // second to the input.
  EXPECT_EQ(parse_x32_address(" 127.0.0.1:x").error(), "kunde inte tolka X32-adress  127.0.0.1:x");
  EXPECT_EQ(parse_x32_address("127.0.0.1:70000").error(), "kunde inte tolka X32-adress 127.0.0.1:70000");
  EXPECT_EQ(parse_x32_address("[::1").error(), "kunde inte tolka X32-adress [::1");
}

TEST(MixerControl, UnusableTextsAreRefusedAndChangeNothing) {
  const auto client = start_mixer("demo");
  ASSERT_TRUE(select_mixer_channel(client, 9));
  // Taken before the refused calls, to show afterwards that the worker was neither stopped nor
  // replaced.
  const auto flag = client.client_thread.lock()->stop_token();
  // The no-break space literal is split before b, which as a hex digit would join the escape; the
  // last text is a byte that is not UTF-8.
  for (const std::string& text : std::vector<std::string>{"10.0.0.1/24", std::string(81, 'a'), std::string("a b"), std::string("a\tb:1"),
                                 std::string("a\x01"), std::string("a\xc2\xa0" "b"), std::string("\xff")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(connect_mixer(client, text).error(), "ogiltig X32-adress");
  }
  EXPECT_EQ(connect_mixer(client, "127.0.0.1:x").error(), "kunde inte tolka X32-adress 127.0.0.1:x");
  EXPECT_EQ(mode_of(client), MixerMode::Demo);
  EXPECT_EQ(client.state.lock()->selected, 9);
  EXPECT_FALSE(flag.stop_requested());
  EXPECT_EQ(client.client_thread.lock()->stop_token(), flag);
}

TEST(MixerControl, NamesSurviveEverySwitchAndTheSelectionAllButOff) {
  testing::X32Peer peer;
  const auto client = start_mixer(std::nullopt);
  set_mixer_names(client, MixerNames{{{1, "Pult"}}, 32});
  const MixerNames names{{{1, "Pult"}}, 32};

  auto panel = connect_mixer(client, peer.address());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->host, peer.address());
  EXPECT_EQ(mode_of(client), MixerMode::Live);
  // Fetched before the switch, so the check below looks at the old live worker's token and not at
  // whatever the slot holds then.
  const auto live_flag = client.client_thread.lock()->stop_token();
  ASSERT_TRUE(select_mixer_channel(client, 9));
  // The preset goes only to a console that answers.
  for (int i = 0; i < 2000 && !client.state.lock()->connected; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(set_mixer_mixbus(client, 4));

  panel = connect_mixer(client, "demo");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(live_flag.stop_requested());  // the live thread was told to stop
  EXPECT_EQ(panel->channel, 9);
  EXPECT_EQ(panel->routing, "AES50-A 1 (-12..+60 dB)");
  EXPECT_EQ(panel->db, 24.0f);
  EXPECT_EQ(panel->mixbus, 4);
  EXPECT_FALSE(panel->voice);
  EXPECT_EQ(get_mixer_names(client), names);

  panel = connect_mixer(client, peer.address());
  ASSERT_TRUE(panel);
  {
    const auto state = client.state.lock();
    EXPECT_EQ(state->selected, 9);
    EXPECT_EQ(state->mixbus, 4);
    EXPECT_EQ(state->names, names);
  }

  panel = connect_mixer(client, "  OFF ");
  ASSERT_TRUE(panel);
  EXPECT_EQ(mode_of(client), MixerMode::Off);
  // Off falls back to the selection of a new state, 3 instead of 9, and drops mixbus 4; the names
  // stay.
  EXPECT_EQ(panel->channel, 3);
  EXPECT_FALSE(panel->mixbus);
  EXPECT_FALSE(panel->host);
  EXPECT_EQ(get_mixer_names(client), names);
  EXPECT_TRUE(connect_mixer(client, ""));
  EXPECT_EQ(mode_of(client), MixerMode::Off);
}

TEST(MixerControl, AnAddressWithoutPortGoesToTheConsolePort) {
  const auto client = start_mixer(std::nullopt);
  const auto panel = connect_mixer(client, " 127.0.0.1 ");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->host, "127.0.0.1");
  // No desk input has been read at this point, so the panel shows this text in place of a routing.
  EXPECT_EQ(panel->routing, "läser ingång…");
  EXPECT_EQ(mode_of(client), MixerMode::Live);
  stop_x32_thread(client);
}

}  // namespace
}  // namespace zx::mixer
