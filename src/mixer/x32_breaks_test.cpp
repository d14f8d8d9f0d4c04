// The mixer client against the X32 test console across breaks of every length, from shorter than
// a few meter periods to longer than the silence after which the desk counts as gone, with the
// desk swapping two channels' sources, restarting or renaming meanwhile: a gain asked for right
// after the break goes to the input the desk has then, and the panel shows it only once the desk
// reports it. All periods run ten times faster than a real run, the break lengths too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/testing/deadline.h"
#include "mixer/gain_panel.h"
#include "mixer/mixer_control.h"
#include "mixer/mixer_state.h"
#include "mixer/testing/x32_peer.h"
#include "mixer/x32_client.h"

namespace zx::mixer {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleModel;
using testing::ReceivedDatagram;
using testing::X32Peer;

// A real run's periods divided by this; the break lengths of the table too.
constexpr int kBreakScale = 10;

std::chrono::milliseconds faster(std::chrono::milliseconds real) { return real / kBreakScale; }

X32Timing faster_timing() {
  const X32Timing real;
  X32Timing timing;
  timing.subscribe_every = faster(real.subscribe_every);
  timing.poll_every = faster(real.poll_every);
  timing.window = faster(real.window);
  timing.receive_timeout = faster(real.receive_timeout);
  timing.confirm_every = faster(real.confirm_every);
  timing.meter_gap = faster(real.meter_gap);
  timing.break_gap = faster(real.break_gap);
  timing.silence = faster(real.silence);
  return timing;
}

// Channel 3 ("Predikan") on local input 4 (head amplifier 003) at +24 dB, channel 5 on local
// input 7 (head amplifier 006) at +6 dB; the desk's meters every 5 ms (50 ms on the console).
void two_microphones(ConsoleModel& m) {
  m.sources[2] = 4;
  m.sources[4] = 7;
  m.names[2] = "Predikan";
  m.gains["/headamp/003/gain"] = 0.5f;
  m.gains["/headamp/006/gain"] = 0.25f;
  m.meters[2] = 0.1f;
  m.meters[4] = 0.1f;
  m.meter_every = faster(50ms);
  m.remote_for = faster(10000ms);
}

// The desk moves channel 3 to input 7 and channel 5 to input 4.
void swap_sources(ConsoleModel& m) {
  m.sources[2] = 7;
  m.sources[4] = 4;
}

bool set_to(const std::vector<ReceivedDatagram>& received, std::size_t from, const std::string& address) {
  return std::any_of(received.begin() + static_cast<std::ptrdiff_t>(std::min(from, received.size())),
                     received.end(), [&](const ReceivedDatagram& d) {
                       return d.message && d.message->address == address && !d.message->args.empty();
                     });
}

// A live client on the console, its panel on channel 3 and the desk's meters coming in (unless
// the desk sends none).
struct BreakDesk {
  X32Peer peer;
  X32Client client = share_mixer_state(new_live_mixer_state(peer.address()));
  bool meters = true;

  explicit BreakDesk(bool with_meters = true) : meters(with_meters) {
    peer.change(two_microphones);
    peer.set_meters(meters);
    start_x32_thread(client, peer.address(), faster_timing());
  }
  ~BreakDesk() { stop_x32_thread(client); }

  bool state_holds(const std::function<bool(const MixerState&)>& done) const {
    return zx::testing::wait_until([&] { return done(*client.state.lock()); }, 20s, 2ms);
  }
  bool settled_on(const std::string& address) const {
    return state_holds([&](const MixerState& s) {
      return s.input && s.input->address == address && s.gain_db && (!meters || s.vu_db == -20.0f) && !s.rereading;
    });
  }
  // The operator's gain, asked for again while the desk is not yet heard or its input not yet
  // read (the answers an operator sees then); the first one taken.
  Result<MixerGainStatus, std::string> set_gain(float db) const {
    Result<MixerGainStatus, std::string> taken = fail(std::string("nothing asked"));
    zx::testing::wait_until(
        [&] {
          taken = set_mixer_gain(client, db);
          return taken || (taken.error() != kConsoleSilentText && taken.error() != "ingången är inte klar");
        },
        20s, 2ms);
    return taken;
  }
};

struct DeskDuringBreak {
  const char* name;
  std::function<void(X32Peer&)> act;
  const char* name_after;  // channel 3's name once the desk is heard again
};

const DeskDuringBreak kDeskDuringBreak[] = {
    {"swaps two channels' sources", [](X32Peer& peer) { peer.change(swap_sources); }, "Predikan"},
    {"restarts into swapped sources",
     [](X32Peer& peer) {
       peer.restart();
       peer.change(swap_sources);
     },
     "Predikan"},
    {"renames the channel and swaps the sources",
     [](X32Peer& peer) {
       peer.change([](ConsoleModel& m) {
         swap_sources(m);
         m.names[2] = "Talare";
       });
     },
     "Talare"},
};

// Shorter than a poll, between the timers, and longer than the silence after which the desk is gone.
const std::chrono::milliseconds kBreaks[] = {200ms, 500ms, 1000ms, 1500ms, 2000ms, 3000ms, 5000ms, 15000ms};

TEST(X32Breaks, AGainAfterABreakOfAnyLengthGoesToTheInputTheDeskHasThen) {
  struct Row {
    std::chrono::milliseconds real_break;
    const DeskDuringBreak* desk_change;
    bool meters;
  };
  std::vector<Row> rows;
  for (const auto real_break : kBreaks) {
    for (const auto& desk_change : kDeskDuringBreak) rows.push_back({real_break, &desk_change, true});
    // A desk that sends no meters: a break shorter than a poll round leaves no trace at all.
    rows.push_back({real_break, &kDeskDuringBreak[0], false});
  }
  for (const auto& [real_break, change, meters] : rows) {
    const auto& desk_change = *change;
    {
      SCOPED_TRACE(std::to_string(real_break.count()) + " ms, the desk " + desk_change.name +
                   (meters ? "" : ", without meters"));
      BreakDesk desk(meters);
      ASSERT_TRUE(desk.settled_on("/headamp/003/gain"));
      const auto from = desk.peer.received().size();

      desk.peer.set_dropping(true);  // the link cut both ways
      desk_change.act(desk.peer);
      std::this_thread::sleep_for(faster(real_break));
      desk.peer.set_dropping(false);

      const auto taken = desk.set_gain(38);
      ASSERT_TRUE(taken) << taken.error();
      // Shown once the desk reports it, on the input channel 3 has now.
      ASSERT_TRUE(desk.state_holds([](const MixerState& s) {
        return s.input && s.input->address == "/headamp/006/gain" && s.gain_db == 38.0f && s.pending_gains.empty();
      }));
      EXPECT_EQ(desk.peer.model().gains.at("/headamp/006/gain"), 50.0f / 72.0f);
      EXPECT_FALSE(set_to(desk.peer.received(), from, "/headamp/003/gain")) << "channel 5's microphone was set";
      EXPECT_EQ(desk.peer.model().gains.at("/headamp/003/gain"), 0.5f);
      const auto panel = mixer_gain_status(desk.client);
      EXPECT_EQ(panel.routing, "Local XLR 7 (-12..+60 dB)");
      EXPECT_EQ(panel.name, desk_change.name_after);
      EXPECT_EQ(panel.db, 38.0f);
      EXPECT_FALSE(panel.pending_db);
      EXPECT_TRUE(panel.connected);
    }
  }
}

// Two operators: one sets channel 3's gain, the other chooses channel 5 before the client has
// sent it (at once, or while the link is cut and the desk moves the sources): the gain reaches
// channel 3's input all the same, and channel 5's panel does not show it as its own.
TEST(X32Breaks, AGainStaysWithItsChannelWhenAnotherOperatorChoosesAnother) {
  const struct {
    const char* name;
    bool cut;  // the link cut from before the gain until after the other choice, the sources swapped
    const char* channel3_input;
    const char* channel5_input;
  } cases[] = {
      {"one right after the other", false, "/headamp/003/gain", "/headamp/006/gain"},
      {"during a break in which the desk swaps the sources", true, "/headamp/006/gain", "/headamp/003/gain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BreakDesk desk;
    ASSERT_TRUE(desk.settled_on("/headamp/003/gain"));
    const auto from = desk.peer.received().size();
    if (c.cut) {
      desk.peer.set_dropping(true);
      desk.peer.change(swap_sources);
    }
    const auto gain = set_mixer_gain(desk.client, 38);
    ASSERT_TRUE(gain) << gain.error();
    EXPECT_EQ(gain->pending_db, 38.0f);
    const auto other = select_mixer_channel(desk.client, 5);
    ASSERT_TRUE(other) << other.error();
    EXPECT_FALSE(other->pending_db);
    if (c.cut) {
      std::this_thread::sleep_for(faster(1000ms));
      desk.peer.set_dropping(false);
    }
    ASSERT_TRUE(desk.state_holds([](const MixerState& s) { return s.pending_gains.empty() && s.commands.empty(); }));
    EXPECT_EQ(desk.peer.model().gains.at(c.channel3_input), 50.0f / 72.0f);
    EXPECT_FALSE(set_to(desk.peer.received(), from, c.channel5_input)) << "channel 5's microphone was set";
    // Channel 5's panel: its own input and gain, nothing on its way.
    ASSERT_TRUE(desk.settled_on(c.channel5_input));
    const auto panel = mixer_gain_status(desk.client);
    EXPECT_EQ(panel.channel, 5);
    EXPECT_FALSE(panel.pending_db);
    // Back on channel 3, the desk's value shows.
    ASSERT_TRUE(select_mixer_channel(desk.client, 3));
    ASSERT_TRUE(desk.state_holds([&](const MixerState& s) {
      return s.input && s.input->address == c.channel3_input && s.gain_db == 38.0f;
    }));
  }
}

// A desk restarted (it forgets its subscribers, so its meters stop) is unconfirmed at once: with no
// poll and no renewal of the subscription due for an hour, the meters' stop alone makes the client
// take the input shown as unconfirmed and read it again, so the panel shows what the desk has now
// and a gain asked meanwhile waits for the input the desk names.
TEST(X32Breaks, ARestartedDeskIsUnconfirmedAsSoonAsItsMetersStop) {
  const struct {
    const char* name;
    std::function<void(ConsoleModel&)> after_restart;
    const char* input_after;
    bool silent_a_while;  // still starting: it answers nothing at first
  } cases[] = {
      {"the same sources", [](ConsoleModel&) {}, "/headamp/003/gain", false},
      {"swapped sources", swap_sources, "/headamp/006/gain", false},
      {"swapped sources, silent a while", swap_sources, "/headamp/006/gain", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X32Peer peer;
    peer.change([](ConsoleModel& m) {
      two_microphones(m);
      m.meter_every = 50ms;  // as the console sends them
    });
    X32Client client = share_mixer_state(new_live_mixer_state(peer.address()));
    // The real periods, but nothing falls due again after the first round; a desk that answers
    // nothing at first is read again by the polls once it answers.
    X32Timing timing;
    timing.poll_every = c.silent_a_while ? 300ms : std::chrono::milliseconds(std::chrono::hours(1));
    timing.subscribe_every = c.silent_a_while ? 600ms : std::chrono::milliseconds(std::chrono::hours(1));
    start_x32_thread(client, peer.address(), timing);
    const auto shown_on = [&](const std::string& address) {
      return zx::testing::wait_until(
          [&] {
            const auto s = client.state.lock();
            return s->input && s->input->address == address && s->gain_db && !s->rereading;
          },
          20s, 2ms);
    };
    ASSERT_TRUE(shown_on("/headamp/003/gain"));
    ASSERT_TRUE(zx::testing::wait_until([&] { return peer.meters_sent() > 5; }, 20s));
    const auto from = peer.received().size();
    peer.change(c.after_restart);
    const auto restarted = std::chrono::steady_clock::now();
    peer.set_silent(c.silent_a_while);
    peer.restart();
    if (c.silent_a_while) {
      // Unconfirmed while the desk has not named its input again: a gain asked now waits for it.
      ASSERT_TRUE(zx::testing::wait_until([&] { return client.state.lock()->rereading; }, 20s, 2ms));
      const auto gain = set_mixer_gain(client, 38);
      ASSERT_TRUE(gain) << gain.error();
      EXPECT_EQ(gain->pending_db, 38.0f);
      peer.set_silent(false);
    }
    // The desk is asked who it is and what feeds the channel again, and subscribed again.
    ASSERT_TRUE(peer.wait_until([&](const std::vector<ReceivedDatagram>& received) {
      return received.size() > from &&
             std::any_of(received.begin() + static_cast<std::ptrdiff_t>(from), received.end(),
                         [](const ReceivedDatagram& d) { return d.message && d.message->address == "/info"; });
    }));
    const auto received = peer.received();
    const auto asked =
        std::find_if(received.begin() + static_cast<std::ptrdiff_t>(from), received.end(),
                     [](const ReceivedDatagram& d) { return d.message && d.message->address == "/info"; });
    RecordProperty(
        "restart_to_unconfirmed_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(asked->at - restarted).count()));
    ASSERT_TRUE(shown_on(c.input_after));
    if (c.silent_a_while) {
      // The gain went to the input the restarted desk names, never to the one it had before. It is
      // pending once the client's thread has taken the command, which a busy machine may delay.
      ASSERT_TRUE(zx::testing::wait_until(
          [&] {
            const auto s = client.state.lock();
            return s->commands.empty() && s->pending_gains.empty();
          },
          20s, 2ms));
      EXPECT_EQ(peer.model().gains.at("/headamp/006/gain"), 50.0f / 72.0f);
      EXPECT_EQ(peer.model().gains.at("/headamp/003/gain"), 0.5f);
    }
    EXPECT_EQ(mixer_gain_status(client).routing, std::string(c.input_after) == "/headamp/003/gain"
                                                     ? "Local XLR 4 (-12..+60 dB)"
                                                     : "Local XLR 7 (-12..+60 dB)");
    stop_x32_thread(client);
  }
}

}  // namespace
}  // namespace zx::mixer
