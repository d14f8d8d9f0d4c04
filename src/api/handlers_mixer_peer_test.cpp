// The mixer commands of the control window and the front-end, against the X32 test console, with
// the desk changing while the program cannot hear it: every command ends at the input the desk
// has afterwards, and the panel shows what the desk holds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "api/handlers_mixer.h"
#include "bibles/module.h"
#include "core/testing/deadline.h"
#include "mixer/gain_panel.h"
#include "mixer/mixer_control.h"
#include "mixer/testing/x32_peer.h"
#include "mixer/x32_client.h"
#include "songs/ccli.h"
#include "songs/library.h"

namespace zx::api {
namespace {

using namespace std::chrono_literals;
using mixer::testing::ConsoleModel;
using mixer::testing::ReceivedDatagram;
using mixer::testing::X32Peer;
using nlohmann::json;

json peer_body(const http::ApiResponse& reply) { return json::parse(reply.body); }

bool sent_with_args(const std::vector<ReceivedDatagram>& received, std::size_t from, const std::string& address) {
  for (std::size_t i = from; i < received.size(); ++i) {
    const auto& d = received[i];
    if (d.message && d.message->address == address && !d.message->args.empty()) return true;
  }
  return false;
}

// A console with channel 3 on local input 3 at +24 dB, the client polling every 200 ms.
struct LiveDesk {
  X32Peer peer;
  BroadcastContext context;

  LiveDesk() {
    peer.change([](ConsoleModel& m) {
      m.sources[2] = 3;
      m.names[2] = "Predikan";
    });
    auto client = mixer::share_mixer_state(mixer::new_live_mixer_state(peer.address()));
    mixer::X32Timing timing;
    timing.poll_every = 200ms;
    timing.confirm_every = 200ms;
    mixer::start_x32_thread(client, peer.address(), timing);
    context = with_mixer(build_http_state(std::nullopt, {}, {}, std::nullopt), client);
  }
  ~LiveDesk() { mixer::stop_x32_thread(*context.mixer); }

  json panel() const { return peer_body(handle_mixer_gain_get(context)); }
  bool panel_shows(const std::string& routing, const std::string& name) const {
    return zx::testing::wait_until(
        [&] {
          const auto p = panel();
          return p["routing"] == routing && p["name"] == name && p["db"].is_number();
        },
        20s);
  }
};

// What the desk does while the program cannot hear it: channel 3 moves to local input 5 (head
// amplifier 004) and is renamed.
void move_channel(ConsoleModel& m) {
  m.sources[2] = 5;
  m.names[2] = "Talare";
}

struct Disturbance {
  const char* name;
  std::function<void(LiveDesk&)> start;
  std::function<void(LiveDesk&)> end;
  // The answer to a command during the disturbance; none: the command waits until it is over.
  std::optional<int> status_during;
};

const Disturbance kDisturbances[] = {
    {"a short break with a change at the desk",
     [](LiveDesk& desk) {
       desk.peer.set_dropping(true);
       desk.peer.change(move_channel);  // unheard: nobody hears the desk's report
       // Long enough for a poll round to go unanswered, far from the silence of a gone desk.
       std::this_thread::sleep_for(600ms);
     },
     [](LiveDesk& desk) { desk.peer.set_dropping(false); }, 200},
    {"a quick restart into another state",
     [](LiveDesk& desk) {
       desk.peer.restart();
       desk.peer.change(move_channel);
     },
     [](LiveDesk&) {}, std::nullopt},
    {"an idle freeze until the desk counts as gone",
     [](LiveDesk& desk) {
       desk.peer.set_silent(true);
       const auto asked = desk.peer.received().size();
       ASSERT_TRUE(desk.peer.wait_for_count(asked + 96));
       desk.context.mixer->state.lock()->last_reply = mixer::MixerClock::now() - mixer::kMixerSilence - 1s;
       desk.peer.change(move_channel);
     },
     [](LiveDesk& desk) { desk.peer.set_silent(false); }, 400},
};

struct Command {
  const char* name;
  const char* body;
  // What the desk must have received (from the datagram `from` on) once the command is done.
  std::function<bool(const std::vector<ReceivedDatagram>&, std::size_t from)> reached;
};

const Command kCommands[] = {
    {"Sätt gain with its channel", R"({"channel":3,"db":30})",
     [](const auto& r, std::size_t from) { return sent_with_args(r, from, "/headamp/004/gain"); }},
    {"a gain alone", R"({"db":30})",
     [](const auto& r, std::size_t from) { return sent_with_args(r, from, "/headamp/004/gain"); }},
    {"the speech preset", R"({"action":"voice","mixbus":2})",
     [](const auto& r, std::size_t from) { return sent_with_args(r, from, "/ch/03/dyn/on"); }},
};

TEST(MixerCommandsAgainstTheDesk, EveryCommandReachesWhatTheDeskHoldsAfterEachDisturbance) {
  for (const auto& disturbance : kDisturbances) {
    for (const auto& command : kCommands) {
      SCOPED_TRACE(std::string(disturbance.name) + ", " + command.name);
      LiveDesk desk;
      ASSERT_TRUE(desk.panel_shows("Local XLR 3 (-12..+60 dB)", "Predikan")) << desk.panel();
      const auto from = desk.peer.received().size();

      disturbance.start(desk);
      bool sent = false;
      if (disturbance.status_during) {
        const auto reply = handle_mixer_gain_post(desk.context, command.body);
        ASSERT_EQ(reply.status, *disturbance.status_during) << reply.body;
        if (reply.status != 200) {
          EXPECT_EQ(peer_body(reply), (json{{"error", mixer::kConsoleSilentText}}));
        } else {
          sent = true;
          // A gain is marked as on its way while the panel shows the desk's own value.
          if (json::parse(command.body).contains("db")) {
            EXPECT_EQ(peer_body(reply)["pending_db"], 30.0) << reply.body;
            EXPECT_EQ(peer_body(reply)["db"], 24.0) << reply.body;
          }
        }
      }
      disturbance.end(desk);

      // The panel shows what the desk holds now: its new input and name.
      ASSERT_TRUE(desk.panel_shows("Local XLR 5 (-12..+60 dB)", "Talare")) << desk.panel();
      if (!sent) {
        const auto reply = handle_mixer_gain_post(desk.context, command.body);
        ASSERT_EQ(reply.status, 200) << reply.body;
      }
      ASSERT_TRUE(desk.peer.wait_until([&](const auto& r) { return command.reached(r, from); }));
      // Nothing went to the input the channel had before.
      EXPECT_FALSE(sent_with_args(desk.peer.received(), from, "/headamp/002/gain"));
      if (json::parse(command.body).contains("db")) {
        ASSERT_TRUE(zx::testing::wait_until([&] { return desk.panel()["db"] == 30.0; }, 20s)) << desk.panel();
        EXPECT_EQ(desk.peer.model().gains.at("/headamp/004/gain"), 42.0f / 72.0f);
        EXPECT_TRUE(desk.panel()["pending_db"].is_null());
      }
    }
  }
}

// A desk that still hears the program while nothing comes back (a link lost one way, or a desk
// busy restarting its network): a gain asked for after a poll round went unanswered waits for the
// desk's routing instead of going to the input the channel had, which the desk may have moved.
TEST(MixerCommandsAgainstTheDesk, AGainDuringABreakWaitsForTheDesksRouting) {
  LiveDesk desk;
  ASSERT_TRUE(desk.panel_shows("Local XLR 3 (-12..+60 dB)", "Predikan")) << desk.panel();
  const auto from = desk.peer.received().size();
  desk.peer.set_silent(true);
  desk.peer.change(move_channel);
  // The client has gone well over a poll round without an answer.
  ASSERT_TRUE(zx::testing::wait_until(
      [&] {
        const auto state = desk.context.mixer->state.lock();
        return state->last_reply && mixer::MixerClock::now() - *state->last_reply > 1s;
      },
      20s));

  const auto reply = handle_mixer_gain_post(desk.context, R"({"db":30})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The client has taken the command, and the desk has heard nothing of it.
  ASSERT_TRUE(zx::testing::wait_until(
      [&] {
        const auto state = desk.context.mixer->state.lock();
        return state->commands.empty() && !state->pending_gains.empty();
      },
      20s));
  const auto asked = desk.peer.received().size();
  ASSERT_TRUE(desk.peer.wait_for_count(asked + 96));  // a cycle or more after the command
  EXPECT_FALSE(sent_with_args(desk.peer.received(), from, "/headamp/002/gain"));
  EXPECT_EQ(desk.panel()["pending_db"], 30.0);

  desk.peer.set_silent(false);
  ASSERT_TRUE(desk.panel_shows("Local XLR 5 (-12..+60 dB)", "Talare")) << desk.panel();
  ASSERT_TRUE(zx::testing::wait_until([&] { return desk.panel()["db"] == 30.0; }, 20s)) << desk.panel();
  EXPECT_EQ(desk.peer.model().gains.at("/headamp/004/gain"), 42.0f / 72.0f);
  EXPECT_FALSE(sent_with_args(desk.peer.received(), from, "/headamp/002/gain"));
}

// Choosing the channel already chosen, as the window does with every gain, keeps the input the
// desk named, so the gain is taken at once.
TEST(MixerCommandsAgainstTheDesk, TheChannelShownTakesItsGainAtOnce) {
  LiveDesk desk;
  ASSERT_TRUE(desk.panel_shows("Local XLR 3 (-12..+60 dB)", "Predikan"));
  const auto reply = handle_mixer_gain_post(desk.context, R"({"channel":3,"db":6.5})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(peer_body(reply)["routing"], "Local XLR 3 (-12..+60 dB)");
  ASSERT_TRUE(desk.peer.wait_until([](const auto& r) { return sent_with_args(r, 0, "/headamp/002/gain"); }));
  EXPECT_EQ(desk.peer.model().gains.at("/headamp/002/gain"), 18.5f / 72.0f);
  // Another channel is read from the desk before it takes a gain: the refusal says that the panel
  // was another operator's, on another channel.
  const auto other = handle_mixer_gain_post(desk.context, R"({"channel":4,"db":6.5})");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(peer_body(other),
            (json{{"error",
                   "ingången på kanal 4 är inte klar: en annan operatör hade mixerpanelen på kanal 3, "
                   "och kanal 4 läses nu från mixern – försök igen om en stund"}}));
}

// Two operators: one sets channel 3's gain, the other chooses channel 4 right after; the gain
// answered 200 with "pending_db" reaches channel 3's input, and channel 4's panel does not carry it.
TEST(MixerCommandsAgainstTheDesk, AGainSurvivesAnotherOperatorsChoiceOfChannel) {
  LiveDesk desk;
  ASSERT_TRUE(desk.panel_shows("Local XLR 3 (-12..+60 dB)", "Predikan")) << desk.panel();
  const auto from = desk.peer.received().size();
  const auto gain = handle_mixer_gain_post(desk.context, R"({"channel":3,"db":30})");
  ASSERT_EQ(gain.status, 200) << gain.body;
  EXPECT_EQ(peer_body(gain)["pending_db"], 30.0) << gain.body;
  const auto other = handle_mixer_gain_post(desk.context, R"({"channel":4})");
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_TRUE(peer_body(other)["pending_db"].is_null()) << other.body;
  ASSERT_TRUE(desk.peer.wait_until([&](const auto& r) { return sent_with_args(r, from, "/headamp/002/gain"); }));
  ASSERT_TRUE(zx::testing::wait_until([&] { return desk.context.mixer->state.lock()->pending_gains.empty(); }, 20s));
  EXPECT_EQ(desk.peer.model().gains.at("/headamp/002/gain"), 42.0f / 72.0f);
  EXPECT_FALSE(sent_with_args(desk.peer.received(), from, "/ch/04/preamp/trim"));
  EXPECT_TRUE(desk.panel()["pending_db"].is_null()) << desk.panel();
  EXPECT_EQ(desk.panel()["channel"], 4);
}

}  // namespace
}  // namespace zx::api
