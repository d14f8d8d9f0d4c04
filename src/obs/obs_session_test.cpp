/*
 * Checks the OBS session against a test peer that plays OBS on a local port and records the
 * requests it receives. The silence rule is tried on made-up times, the Identify step and single
 * requests directly on a socket, and the rest through a running client thread. Those tests queue
 * scene changes or a lower-third set-up on the shared ObsState, then compare what the peer
 * received with what the status says. The state is written by another thread, so tests poll it
 * under its mutex, and they first wait out the start-up requests so that later ones have known
 * positions.
 */
#include "obs/obs_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/diagnostics.h"
#include "core/testing/deadline.h"
#include "core/testing/temp_data_dir.h"
#include "obs/testing/obs_test_peer.h"

namespace zx::obs {
namespace {

using namespace std::chrono_literals;
using obs::testing::ObsPeerOptions;
using obs::testing::ObsTestPeer;
using Json = nlohmann::json;
using Reply = ObsPeerOptions::IdentifyReply;

// Short waits for a peer that answers at once. resend and verify go the other way, up to 60 s, so
// that no repeated scene change or periodic look slips in among the requests that tests count and
// index. answer, silent and scene_answer keep their defaults.
ObsSessionTimes quick_times() {
  ObsSessionTimes times;
  times.socket.idle_read = 20ms;
  times.reply = 1500ms;
  times.loop = 10ms;
  times.pause = 50ms;
  // Only the tests of reading OBS's scene back want these.
  times.resend = 60s;
  times.verify = 60s;
  return times;
}

// Polls `done` until it holds, at most `limit` (scaled with this run's load, as every test deadline).
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 20s) {
  // False means the time ran out, so callers must check the result. No lock is held here: a
  // predicate that reads the state has to go through obs_status or take the mutex itself, unlike
  // those given to ClientThread.
  return zx::testing::wait_until(done, limit, 10ms);
}

// The client thread against a peer, stopped and joined when the fixture ends.
class ClientThread {
 public:
  // follow_scenes is set before the thread starts, so this write needs no lock. std::thread copies
  // its arguments, which gives the client thread its own share of the state and its own copy of
  // the times.
  explicit ClientThread(std::uint16_t port, std::optional<std::string> password = std::nullopt,
                        bool follow_scenes = true, ObsSessionTimes times = quick_times())
      : state_(make_obs_state(ObsMode::Live, "127.0.0.1", port, std::move(password), false)) {
    state_->follow_scenes = follow_scenes;
    thread_ = std::thread(obs_client_thread, state_, state_->stop, times);
  }
  // The stop must come before the join, because the client thread runs until it is requested and
  // the join would otherwise never return. Tests declare the peer before the client, so the thread
  // has ended by the time the peer is destroyed.
  ~ClientThread() {
    state_->stop.request_stop();
    thread_.join();
  }
  ObsState& state() { return *state_; }
  // Polls the state until `done` holds (the state has no notification of its own).
  // The same with a bound, for what a fault would never bring about.
  template <class Predicate>
  bool wait_until(Predicate done, std::chrono::milliseconds limit = 20s) {
    // The condition is looked at before the deadline, so it is tried at least once even with a
    // limit that has already passed. done runs with the state's mutex held and should read the
    // fields directly; the lock is let go before each sleep so that the client thread can write.
    zx::testing::Deadline deadline(limit);
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (done(*state_)) return true;
      }
      if (deadline.passed()) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  // Has no bound: a condition that never comes true hangs the test instead of failing it. Use it
  // only for what must happen, and wait_until where a clear failure is wanted.
  template <class Predicate>
  void wait_for(Predicate done) {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (done(*state_)) return;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  std::shared_ptr<ObsState> state_;
  std::thread thread_;
};

// Makes one connection and one Identify against a fresh peer. An empty string means OBS accepted;
// a failure to connect comes back the same way as a refusal, so a row that expects an Identify
// error also fails if the socket never opened. The 600 ms bound is what ends the case of a peer
// that says nothing.
std::string identify_error(const ObsPeerOptions& options, const std::optional<std::string>& password) {
  ObsTestPeer peer(options);
  auto socket = open_obs_socket("127.0.0.1", peer.port(), quick_times().socket);
  if (!socket) return socket.error();
  auto identified = obs_identify(*socket, password, 600ms);
  return identified ? std::string() : identified.error();
}

// OBS's silence at the real timers (a look at its scene every 2 s, a silent bound of 8 s): counted
// from the last word heard, whatever is sent meanwhile; the session renews an unanswered look once
// it is older than the bound, which must not restart the count.
TEST(ObsHearing, SilenceCountsFromTheLastWordHeard) {
  const ObsSessionTimes real;
  // The moments in the rows are written out for a silent bound of 8000 ms and a look every 2000
  // ms. If the defaults change, this stops the test before the rows mislead, and their numbers
  // must be worked out again.
  ASSERT_EQ(real.silent, 4 * real.verify);
  struct Step {
    enum { Ask, Heard, HeardStillAwaited } what;
    std::chrono::milliseconds at;
  };
  // In the first row the last word is at 0 and an answer is owed from 2 s, so 7900 ms is under the
  // 8 s bound and 8100 ms is over it; the looks at 10 s and 12 s change nothing. After the long
  // quiet, the request at 60 s gets 2 s of its own: 61 s is not silent, 62.001 s is. The event at
  // 5 s moves the bound to 5 + 8 = 13 s, between the probes at 12.9 s and 13.1 s.
  const struct {
    const char* name;
    std::vector<Step> steps;                                         // after OBS was heard at 0
    std::vector<std::pair<std::chrono::milliseconds, bool>> probes;  // silent at that moment
  } rows[] = {
      {"frozen while idle: the look at 2 s unanswered, renewed at 10 s and 12 s",
       {{Step::Ask, 2s}, {Step::Ask, 10s + 1ms}, {Step::Ask, 12s + 1ms}},
       {{7900ms, false}, {8100ms, true}, {10s + 2ms, true}, {12s + 2ms, true}, {40s, true}}},
      {"frozen while asked: a scene at 7 s besides the look at 2 s",
       {{Step::Ask, 2s}, {Step::Ask, 7s}},
       {{7900ms, false}, {8100ms, true}}},
      {"nothing asked: never silent", {}, {{30s, false}}},
      {"answered: nothing owed", {{Step::Ask, 2s}, {Step::Heard, 2500ms}}, {{30s, false}}},
      {"a request after a long quiet first gets its short bound",
       {{Step::Ask, 60s}},
       {{61s, false}, {62s + 1ms, true}}},
      {"an event heard while a request is awaited counts anew",
       {{Step::Ask, 2s}, {Step::HeardStillAwaited, 5s}},
       {{12900ms, false}, {13100ms, true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fixed point in time instead of the real clock: nothing sleeps, and the load on the machine
    // cannot change the outcome.
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (const auto& [probe, silent] : row.probes) {
      SCOPED_TRACE(std::to_string(probe.count()) + " ms");
      // Each probe starts from a new ObsHearing and replays the steps up to its own moment, so one
      // probe cannot affect the next. The steps of a row must be in time order, since the replay
      // stops at the first one later than the probe; a step at the very moment of the probe is
      // included.
      ObsHearing hearing;
      hearing.heard(start, false);
      for (const auto& step : row.steps) {
        if (step.at > probe) break;
        if (step.what == Step::Ask) hearing.asked(start + step.at);
        if (step.what != Step::Ask) hearing.heard(start + step.at, step.what == Step::HeardStillAwaited);
      }
      EXPECT_EQ(hearing.silent(start + probe, real), silent);
    }
  }
}

// Each row pairs a way for the peer to answer Identify with the exact text the operator would get;
// an empty error means accepted. The password rows differ only in what the client holds, which
// separates a missing password from a wrong one.
TEST(ObsIdentify, JudgesTheReplies) {
  struct Case {
    std::string name;
    ObsPeerOptions options;
    std::optional<std::string> password;
    std::string error;
  } cases[] = {
      {"no password asked", {}, std::nullopt, ""},
      {"password asked and given", {.password = "hemligt"}, "hemligt", ""},
      {"password asked, none set", {.password = "hemligt"}, std::nullopt,
       "OBS kräver lösenord — sätt ZINTRA_OBS_PASSWORD"},
      {"wrong password", {.password = "hemligt"}, "fel", std::string(kObsWrongPasswordText)},
      {"Hello again", {.identify_reply = Reply::Hello}, std::nullopt, "OBS avvisade Identify"},
      {"a response", {.identify_reply = Reply::Response}, std::nullopt, "oväntat svar vid Identify"},
      {"closed", {.identify_reply = Reply::Close}, std::nullopt, "OBS stängde websocket"},
      {"silence", {.identify_reply = Reply::Silence}, std::nullopt, "timeout från OBS"},
  };
  for (const auto& c : cases) EXPECT_EQ(identify_error(c.options, c.password), c.error) << c.name;
}

// The client is given a password in both rounds, so only the peer's demand for one can decide
// whether the authentication field is sent.
TEST(ObsIdentify, SendsAuthenticationOnlyWhenAsked) {
  for (const bool asked : {false, true}) {
    ObsPeerOptions options;
    if (asked) options.password = "hemligt";
    ObsTestPeer peer(options);
    {
      auto socket = open_obs_socket("127.0.0.1", peer.port(), quick_times().socket);
      ASSERT_TRUE(socket) << socket.error();
      ASSERT_TRUE(obs_identify(*socket, std::string("hemligt"), 1500ms));
    }
    // at(0) throws when no Identify has been recorded, so the connection is awaited first.
    peer.wait_for_connections(1);
    const auto identify = peer.identifies().at(0);
    EXPECT_EQ(identify["op"], 1);
    EXPECT_EQ(identify["d"].contains("authentication"), asked);
    EXPECT_EQ(identify["d"]["rpcVersion"], 1);
    EXPECT_EQ(identify["d"]["eventSubscriptions"], 4);  // scene events: the program scene is read back
  }
}

// The peer puts a response with another id ahead of the right one, so obs_request has to match on
// the id and not take the first response it reads. The ids count up from 1 on each socket, and the
// second request gets 2 although a foreign response came in between.
TEST(ObsRequest, CountsIdsAndSkipsForeignResponses) {
  ObsTestPeer peer({.foreign_id_first = true});
  auto socket = open_obs_socket("127.0.0.1", peer.port(), quick_times().socket);
  ASSERT_TRUE(socket) << socket.error();
  ASSERT_TRUE(obs_identify(*socket, std::nullopt, 1500ms));
  auto first = obs_request(*socket, "GetSceneList", nullptr, 1500ms);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->request_id, "1");
  const Json data{{"sceneName", "Predikan"}};
  auto second = obs_request(*socket, "SetCurrentProgramScene", &data, 1500ms);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->request_id, "2");
  EXPECT_TRUE(second->result);
  EXPECT_EQ(peer.current_scene(), "Predikan");
}

// Identify is still answered here and only requests go unanswered, so the timeout belongs to
// obs_request. It comes back as an error after the 300 ms passed in, not after the session's own
// reply time.
TEST(ObsRequest, ASilentPeerTimesOut) {
  ObsTestPeer peer({.silent_requests = true});
  auto socket = open_obs_socket("127.0.0.1", peer.port(), quick_times().socket);
  ASSERT_TRUE(socket) << socket.error();
  ASSERT_TRUE(obs_identify(*socket, std::nullopt, 1500ms));
  auto response = obs_request(*socket, "GetInputList", nullptr, 300ms);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "timeout från OBS");
}

TEST(ObsClientThread, ReadsTheScenesThenSendsSceneChangesInOrder) {
  ObsTestPeer peer({.scenes = {"Logo", "Sång", "Predikan"}, .current_scene = "Sång",
                    .event_and_ping_after_identify = true});
  // The peer starts on Sång while the state starts on Logo, so the second request shows which side
  // wins when scenes are followed: this program's scene is set in OBS.
  ClientThread client(peer.port());
  // The list first (id 1); then the scene this program has on air, so a restarted OBS shows it.
  peer.wait_for_requests(2);
  client.wait_for([](const ObsState& s) { return s.connected && s.authenticated && !s.hint; });
  // Queued only once two requests have arrived, which makes it the third: index 2 with id 3.
  // Queued earlier, it could take the place of the start-up scene.
  set_obs_scene(client.state(), "Predikan");
  peer.wait_for_requests(3);
  const auto requests = peer.requests();
  EXPECT_EQ(requests[0].type, "GetSceneList");
  EXPECT_EQ(requests[0].id, "1");
  EXPECT_TRUE(requests[0].data.is_null());
  EXPECT_EQ(requests[1].type, "SetCurrentProgramScene");
  EXPECT_EQ(requests[1].data, (Json{{"sceneName", "Logo"}}));
  EXPECT_EQ(requests[2].id, "3");
  EXPECT_EQ(requests[2].data, (Json{{"sceneName", "Predikan"}}));
  // The status says what OBS shows once OBS has it.
  client.wait_for([](const ObsState& s) { return s.program_scene == "Predikan"; });
  const auto status = obs_status(client.state());
  EXPECT_EQ(status.scenes, (std::vector<std::string>{"Logo", "Sång", "Predikan"}));
  EXPECT_EQ(status.scene, "Predikan");
}

// What OBS receives for a scene change is what `obs scene` prints: the same builder's message,
// whether the change follows a slide or the operator's, to a scene of any name.
TEST(ObsClientThread, SendsTheSceneRequestThatObsScenePrints) {
  // The quotes and the non-ASCII letter in the scene name show that the name is escaped on its way
  // into the message and comes back unchanged.
  ObsTestPeer peer({.scenes = {"Logo", "Sång", "Predikan \"kväll\""}, .current_scene = "Sång"});
  ClientThread client(peer.port());
  peer.wait_for_requests(2);  // the list, then the scene this program has on air
  client.wait_for([](const ObsState& s) { return s.connected && s.authenticated && !s.hint; });
  set_obs_scene(client.state(), "Predikan \"kväll\"");
  peer.wait_for_requests(3);
  const auto requests = peer.requests();
  // Index 0 is the scene list; 1 is the program's own scene at start and 2 is the operator's
  // change. The expected message is built with the id the peer received, and both sides are
  // compared as parsed JSON, so spacing and key order do not matter.
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string scene = requests[i].data.value("sceneName", "");
    const Json printed = Json::parse(obs_message_text(build_set_scene_request(requests[i].id, scene)));
    EXPECT_EQ(requests[i].message, printed);
  }
  EXPECT_EQ(requests[2].data, (Json{{"sceneName", "Predikan \"kväll\""}}));
}

TEST(ObsClientThread, TakesOverOBSsSceneOnlyWhenNotFollowing) {
  ObsTestPeer peer({.scenes = {}, .current_scene = "Predikan"});
  // Without following, the session adopts the scene OBS has and sends no change. The exact list of
  // one request at the end also relies on verify being 60 s, or the periodic look could join it.
  ClientThread client(peer.port(), std::nullopt, false);
  peer.wait_for_requests(1);
  client.wait_for([](const ObsState& s) { return s.scene == "Predikan"; });
  // An empty list from OBS leaves the built-in one.
  EXPECT_EQ(obs_status(client.state()).scenes.size(), 7u);
  EXPECT_EQ(peer.request_types(), (std::vector<std::string>{"GetSceneList"}));
}

// OBS's program scene is read back: the status says what OBS shows, and while scenes are followed
// a scene OBS does not show is set again (OBS changed by itself, lost the changes while hung, or
// lacked the scene until its operator made it).
ObsSessionTimes read_back_times() {
  // reply and resend are short, so a scene is set again within a fraction of a second. verify
  // keeps its 60 s, so these tests lean on OBS's events, scene list and answers rather than on the
  // periodic look.
  auto times = quick_times();
  times.reply = 300ms;
  times.resend = 200ms;
  return times;
}

TEST(ObsSceneReadBack, OBSChangingByItselfIsShownAndTheFollowedSceneComesBack) {
  for (const bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "following" : "not following");
    ObsTestPeer peer({.scenes = {"Logo", "Sång", "Bibel"}, .current_scene = "Bibel"});
    ClientThread client(peer.port(), std::nullopt, follow, read_back_times());
    ASSERT_TRUE(client.wait_until([](const ObsState& s) { return s.connected && s.program_scene; }));
    const std::string shown = follow ? "Logo" : "Bibel";  // following: this program's scene goes on air
    // Both sides must have settled before the peer changes scene, or the start-up change to Logo
    // could be mistaken for the followed scene coming back.
    ASSERT_TRUE(eventually([&] { return peer.current_scene() == shown && obs_status(client.state()).scene == shown; }));

    peer.set_program_scene("Sång");
    if (follow) {
      ASSERT_TRUE(eventually([&] { return peer.current_scene() == "Logo"; }));
      ASSERT_TRUE(eventually([&] { return obs_status(client.state()).scene == "Logo"; }));
    } else {
      ASSERT_TRUE(eventually([&] { return obs_status(client.state()).scene == "Sång"; }));
      std::this_thread::sleep_for(500ms);  // more than a resend period: nothing is set
      EXPECT_EQ(peer.current_scene(), "Sång");
      // That the scene stayed is not enough, as a change could have been sent and refused.
      // Counting the requests shows that none was sent.
      const auto types = peer.request_types();
      EXPECT_EQ(std::count(types.begin(), types.end(), "SetCurrentProgramScene"), 0);
    }
  }
}

TEST(ObsSceneReadBack, ChangesLostWhileOBSHungAreMadeAfterwards) {
  ObsTestPeer peer({.scenes = {"Logo", "Sång", "Bibel", "Media"}, .current_scene = "Logo"});
  ClientThread client(peer.port(), std::nullopt, true, read_back_times());
  ASSERT_TRUE(client.wait_until([](const ObsState& s) { return s.program_scene == "Logo"; }));

  peer.set_frozen(true);
  for (const char* scene : {"Sång", "Bibel", "Media"}) {
    follow_presenter_scene(client.state(), scene);
    // Each 400 ms pause outlasts both the reply wait of 300 ms and the resend period of 200 ms, so
    // every change has time to go unanswered before the next. Together they take about 1.2 s, well
    // under the 8 s after which OBS counts as not answering.
    std::this_thread::sleep_for(400ms);
  }
  // OBS has said nothing since: the status names the scene it last reported, and not all is well.
  auto status = obs_status(client.state());
  EXPECT_EQ(status.scene, "Logo");
  EXPECT_FALSE(status.hint.starts_with("OBS kopplad")) << status.hint;

  peer.set_frozen(false);
  // Only the last scene asked for has to end up on air; the two before it are out of date by the
  // time OBS answers again.
  ASSERT_TRUE(eventually([&] { return peer.current_scene() == "Media"; }));
  ASSERT_TRUE(eventually([&] { return obs_status(client.state()).scene == "Media"; }));
}

// Follows one refusal from start to end: OBS lacks the scene, the hint says so while the status
// keeps showing Logo, and the scene appearing in OBS is what sets it going again. The hint must
// then clear without the operator asking for anything new.
TEST(ObsSceneReadBack, AMissingSceneIsSetOnceOBSHasIt) {
  ObsTestPeer peer({.scenes = {"Logo", "Sång"}, .current_scene = "Logo"});
  ClientThread client(peer.port(), std::nullopt, true, read_back_times());
  ASSERT_TRUE(client.wait_until([](const ObsState& s) { return s.program_scene == "Logo"; }));
  follow_presenter_scene(client.state(), "Predikan");
  ASSERT_TRUE(client.wait_until([](const ObsState& s) { return s.hint.has_value(); }));
  auto status = obs_status(client.state());
  EXPECT_EQ(status.scene, "Logo");
  EXPECT_EQ(status.hint, "OBS har ingen scen «Predikan» (OBS: No source was found by the name of `Predikan`.)");

  peer.add_scene("Predikan");  // the operator makes it in OBS
  ASSERT_TRUE(eventually([&] { return peer.current_scene() == "Predikan"; }));
  ASSERT_TRUE(client.wait_until([](const ObsState& s) { return s.program_scene == "Predikan" && !s.hint; }));
  EXPECT_EQ(obs_status(client.state()).scene, "Predikan");
}

TEST(ObsClientThread, AFailedSceneChangeBecomesTheHint) {
  ObsTestPeer peer({.scenes = {"Logo"}});
  ClientThread client(peer.port());
  // Waits out the list and the start-up scene, so that the next request is the one for the missing
  // scene.
  peer.wait_for_requests(2);
  set_obs_scene(client.state(), "Saknas");
  client.wait_for([](const ObsState& s) { return s.hint.has_value(); });
  // Swedish first, OBS's own words after.
  EXPECT_EQ(obs_status(client.state()).hint, "OBS har ingen scen «Saknas» (OBS: No source was found by the name of `Saknas`.)");
  // A refused job does not end the session: the hint changes, but OBS still counts as connected.
  EXPECT_TRUE(obs_status(client.state()).connected);
}

// Tells two kinds of hint apart. The text of a failed job goes away with the next job that
// succeeds, while advice left by a job that succeeded stays through later scene changes. Clearing
// both alike would take the advice off the screen at the next slide.
TEST(ObsClientThread, AFailedJobsHintLastsUntilAJobGoesThrough) {
  ObsTestPeer peer({.scenes = {"Logo", "Predikan"}, .ndi_kind = false});
  ClientThread client(peer.port());
  peer.wait_for_requests(2);
  set_obs_scene(client.state(), "Saknas");
  ASSERT_TRUE(client.wait_until([](const ObsState& s) { return s.hint.has_value(); }));
  set_obs_scene(client.state(), "Predikan");
  ASSERT_TRUE(client.wait_until([](const ObsState& s) { return !s.hint; })) << obs_status(client.state()).hint;
  EXPECT_TRUE(obs_status(client.state()).hint.starts_with("OBS kopplad på 127.0.0.1:" + std::to_string(peer.port())));
  // Advice a successful job leaves (no NDI input kind here) is not a failure: a later job keeps it.
  set_obs_scene(client.state(), "Saknas");
  ASSERT_TRUE(client.wait_until([](const ObsState& s) { return s.hint.has_value(); }));
  ASSERT_TRUE(configure_obs_lower_thirds(client.state(), "http://h/overlay/lower-third", "zintrax", 10s));
  set_obs_scene(client.state(), "Logo");
  // The predicate ignores the state and asks the peer; wait_until serves here only as a bounded
  // poll. Two changes are carried out after the set-up, and its advice must outlast them both.
  ASSERT_TRUE(client.wait_until([&](const ObsState&) { return peer.current_scene() == "Logo"; }));
  set_obs_scene(client.state(), "Predikan");
  ASSERT_TRUE(client.wait_until([&](const ObsState&) { return peer.current_scene() == "Predikan"; }));
  EXPECT_TRUE(obs_status(client.state()).hint.starts_with("Browser Source skapad. OBS har ingen ndi_source"));
}

TEST(ObsClientThread, AWrongPasswordIsSaidAsSuch) {
  ObsTestPeer peer({.password = "hemligt"});
  ClientThread client(peer.port(), std::string("fel"));
  ASSERT_TRUE(client.wait_until([](const ObsState& s) { return s.hint.has_value(); }));
  // The status is read after the poll has let go of the lock, while the client tries again 50 ms
  // after each failure. The hint and both flags must therefore hold between attempts and not just
  // at the moment of refusal.
  const auto status = obs_status(client.state());
  EXPECT_EQ(status.hint, kObsWrongPasswordText);
  EXPECT_FALSE(status.connected);
  EXPECT_FALSE(status.authenticated);
}

TEST(ObsClientThread, ReconnectsAfterOBSClosesKeepingTheFlagsAsTheyWere) {
  ObsTestPeer peer({.scenes = {"Logo"}, .close_after_first_request = true});
  ClientThread client(peer.port());
  peer.wait_for_connections(2);
  // The peer numbers its records across connections: index 0 is the first session's list request
  // and index 1 the second session's. That index 1 also has id 1 shows that the ids start over
  // with each connection.
  peer.wait_for_requests(3);  // the second session read the list again with id "1"
  EXPECT_EQ(peer.requests()[1].id, "1");
  client.wait_for([](const ObsState& s) { return s.connected; });
}

TEST(ObsClientThread, AMissingOBSAndAMissingPasswordBecomeTheHint) {
  // A peer is opened only to learn a port number and is gone again at once, which leaves a port
  // where connecting is refused.
  std::uint16_t closed_port = 0;
  { ObsTestPeer gone; closed_port = gone.port(); }
  {
    ClientThread client(closed_port);
    client.wait_for([](const ObsState& s) { return s.hint.has_value(); });
    const auto status = obs_status(client.state());
    // Swedish first, the system's words after.
    EXPECT_TRUE(status.hint.starts_with("Når inte OBS på 127.0.0.1:" + std::to_string(closed_port) + " ("))
        << status.hint;
    EXPECT_FALSE(status.connected);
  }
  ObsTestPeer guarded({.password = "hemligt"});
  ClientThread client(guarded.port());
  // A second connection can only come from the client trying again after the first was turned
  // away, so this also shows that a missing password does not stop the retries.
  guarded.wait_for_connections(2);  // tried again after the pause
  client.wait_for([](const ObsState& s) { return s.hint.has_value(); });
  EXPECT_EQ(obs_status(client.state()).hint, "OBS kräver lösenord — sätt ZINTRA_OBS_PASSWORD");
  EXPECT_FALSE(obs_status(client.state()).authenticated);
}

TEST(ObsClientThread, AuthenticatesWithThePassword) {
  ObsTestPeer peer({.password = "hemligt", .scenes = {"Logo"}});
  ClientThread client(peer.port(), std::string("hemligt"));
  peer.wait_for_requests(1);
  client.wait_for([](const ObsState& s) { return s.authenticated; });
}

// The first run creates the scene and both inputs; the second finds them and only writes new
// settings. The inputs keep the name (zintrax) from the first run even though the second passes
// ny, as otherwise each change of NDI name would leave another pair of inputs behind in OBS.
TEST(ObsLowerThirdsJob, FirstAndSecondRunAgainstAFreshOBS) {
  ObsTestPeer peer({.scenes = {"Logo", "Sång"}, .current_scene = "Logo"});
  ClientThread client(peer.port());
  peer.wait_for_requests(2);
  auto first = configure_obs_lower_thirds(client.state(), "http://h:4316/overlay/lower-third", "zintrax", 10s);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->lower_third);
  EXPECT_EQ(first->scenes, (std::vector<std::string>{"Logo", "Sång", "Lower Thirds"}));
  EXPECT_TRUE(first->hint.starts_with("OBS kopplad. Lower Thirds")) << first->hint;
  auto second = configure_obs_lower_thirds(client.state(), "http://ny/overlay/lower-third", "ny", 10s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->lower_third_url, "http://ny/overlay/lower-third");

  const auto requests = peer.requests();
  std::vector<std::string> types;
  // Skips the two start-up requests, so types[0] is requests[2]. The first run thus takes indices
  // 2 to 6 and the second 7 to 11, which is where the checks at 5, 6, 10 and 11 come from.
  for (std::size_t i = 2; i < requests.size(); ++i) types.push_back(requests[i].type);
  // The second run checks the browser input it made before writing to it.
  EXPECT_EQ(types, (std::vector<std::string>{"GetSceneList", "CreateScene", "GetInputList", "CreateInput",
                                             "CreateInput", "GetSceneList", "GetInputList", "GetInputKindList",
                                             "SetInputSettings", "SetInputSettings"}));
  // The dumped text can be compared whole because nlohmann::json sorts object keys. The raw
  // strings need their x delimiter: the input name ends in a parenthesis followed by a quote,
  // which would close a plain raw string.
  EXPECT_EQ(requests[5].data.dump(),
            R"x({"inputKind":"browser_source","inputName":"Lower Thirds (zintrax)","inputSettings":{"css":"body { )x"
            R"x(background-color: rgba(0, 0, 0, 0) !important; margin: 0px; overflow: hidden; }","fps":30,)x"
            R"x("height":1080,"restart_when_active":false,"shutdown":false,"url":"http://h:4316/overlay/lower-third",)x"
            R"x("width":1920},"sceneItemEnabled":true,"sceneName":"Lower Thirds"})x");
  EXPECT_EQ(requests[6].data.dump(),
            R"x({"inputKind":"ndi_source","inputName":"NDI Lower Thirds (zintrax)","inputSettings":)x"
            R"x({"alpha_blend_mode":1,"bandwidth":0,"hw_accel":true,"ndi_fix_alpha":true,"ndi_source_name":"zintrax"},)x"
            R"x("sceneItemEnabled":true,"sceneName":"Logo"})x");
  EXPECT_EQ(requests[10].data["inputName"], "Lower Thirds (zintrax)");
  EXPECT_EQ(requests[10].data["inputSettings"]["url"], "http://ny/overlay/lower-third");
  EXPECT_EQ(requests[11].data["inputName"], "NDI Lower Thirds (zintrax)");
  EXPECT_EQ(requests[11].data["inputSettings"]["ndi_source_name"], "ny");
}

// A missing NDI input kind is no failure: the browser input is made, and the job returns a status
// whose hint tells the operator which source to use instead. With no current scene reported, the
// last request falls back to Sång.
TEST(ObsLowerThirdsJob, WithoutTheNdiKindTheJobSucceedsWithTheHint) {
  ObsTestPeer peer({.scenes = {"Predikan"}, .current_scene = std::nullopt, .ndi_kind = false});
  ClientThread client(peer.port());
  peer.wait_for_requests(2);
  auto status = configure_obs_lower_thirds(client.state(), "http://h/overlay/lower-third", "zintrax", 10s);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->hint,
            "Browser Source skapad. OBS har ingen ndi_source (DistroAV) — använd inbyggd NDI-sändning «zintrax» som "
            "källa (transparent BGRA, NDI Screen Capture behövs inte).");
  const auto requests = peer.requests();
  EXPECT_EQ(requests.back().data["sceneName"], "Sång");  // OBS named no current scene
}

TEST(ObsLowerThirdsJob, ARefusedBrowserInputFailsWithOBSsComment) {
  ObsTestPeer peer({.scenes = {"Logo"}, .browser_refusal = "A source already exists by that input name."});
  ClientThread client(peer.port());
  peer.wait_for_requests(2);
  auto refused = configure_obs_lower_thirds(client.state(), "http://h/overlay/lower-third", "zintrax", 10s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "OBS skapade inte Browser Source «Lower Thirds (zintrax)»: A source already exists by that input name.");
  // The refusal is not only returned to the caller: the state must not claim a lower third that
  // OBS never made.
  EXPECT_FALSE(obs_status(client.state()).lower_third);
}

// What OBS already has under the browser input's name, or what it cannot make, is said to the
// operator and never written over.
TEST(ObsLowerThirdsJob, AnInputOBSCannotShowAsTheLowerThirdIsRefused) {
  const std::string wrong_kind =
      "OBS har redan en källa «Lower Thirds (zintrax)» av typen «image_source», inte Browser Source — ta bort eller "
      "byt namn på den i OBS och försök igen";
  const std::string placeholder =
      "OBS har en källa «Lower Thirds (zintrax)», men den här OBS saknar Browser Source (obs-browser) och kan inte "
      "visa den — använd en OBS med Browser Source, eller NDI";
  const std::string no_browser =
      "Den här OBS har inga Browser Sources (obs-browser saknas): " + std::string(ObsTestPeer::kUnsupportedKind);
  const struct {
    const char* name;
    ObsPeerOptions options;
    std::string error;
    // The exact requests after GetInputList show how far the job went. With the kind in the list
    // it can refuse at once, so nothing follows; without it, one GetInputSettings asks for the
    // kind. No row has SetInputSettings, which is the proof that an existing input is left
    // untouched.
    std::vector<std::string> after_input_list;
  } cases[] = {
      {"an image made by hand",
       {.scenes = {"Logo"}, .inputs = {{"Lower Thirds (zintrax)", "image_source"}}},
       wrong_kind,
       {}},
      {"an image, its kind asked for",
       {.scenes = {"Logo"}, .inputs = {{"Lower Thirds (zintrax)", "image_source"}}, .kinds_in_input_list = false},
       wrong_kind,
       {"GetInputSettings"}},
      {"a placeholder in an OBS without browser sources",
       {.scenes = {"Logo"}, .inputs = {{"Lower Thirds (zintrax)", "browser_source"}}, .browser_kind = false},
       placeholder,
       {"GetInputKindList"}},
      {"no browser sources, nothing there yet", {.scenes = {"Logo"}, .browser_kind = false}, no_browser, {"CreateInput"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObsTestPeer peer(c.options);
    ClientThread client(peer.port());
    peer.wait_for_requests(2);
    auto refused = configure_obs_lower_thirds(client.state(), "http://h/overlay/lower-third", "zintrax", 10s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    const auto types = peer.request_types();
    const auto listed = std::find(types.begin(), types.end(), "GetInputList");
    // Must be an ASSERT: with no GetInputList found, listed + 1 would step past the end.
    ASSERT_NE(listed, types.end());
    EXPECT_EQ(std::vector<std::string>(listed + 1, types.end()), c.after_input_list);
    // Polled because the caller gets its answer from the job, and the state's hint need not be
    // written at the same moment.
    EXPECT_TRUE(client.wait_until([&](const ObsState& s) { return s.hint == c.error; }));
    EXPECT_FALSE(obs_status(client.state()).lower_third);
  }
}

TEST(ObsLowerThirdsJob, UnreachableOBSLeavesTheJobQueued) {
  std::uint16_t closed_port = 0;
  { ObsTestPeer gone; closed_port = gone.port(); }
  ClientThread client(closed_port);
  // The 200 ms bound only how long the caller waits. The job stays in commands after the error, so
  // it can still run when OBS is reached.
  auto waited = configure_obs_lower_thirds(client.state(), "http://h/overlay/lower-third", "zintrax", 200ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "OBS svarade inte när Lower Thirds skulle skapas");
  // The client thread is still running, so the queue is read under the lock. The guard is declared
  // after client and is therefore released first; the client's destructor can then join a thread
  // that may need the mutex.
  std::lock_guard lock(client.state().mutex);
  EXPECT_EQ(client.state().commands.size(), 1u);
}

// The names of this process's threads as the system shows them.
std::multiset<std::string> thread_names() {
  // A multiset, since several threads may carry the same name. Linux keeps at most 15 characters
  // of a thread name, and both worker names have 10, so they can be compared whole.
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread may end between the directory listing and the opening of its file; the read then
    // fails and that thread is left out.
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

// Every OBS worker runs under its name; one that fails inside is logged under that name and ends
// alone: the process, the other workers and the state go on, and the operator sees the failure.
TEST(ObsWorkers, AFailureInsideAWorkerEndsThatThreadOnly) {
  zx::testing::TempDataDir diagnostics;
  set_diagnostics_folder(diagnostics.path());
  ObsTestPeer peer;
  // In live mode this already starts the client thread, so start_obs_threads below adds only the
  // scene follower.
  auto handle = start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, quick_times());
  Shared<presenter::Presenter> presenter(presenter::new_presenter("Gudstjänst"));
  start_obs_threads(*handle, presenter, quick_times());
  // Its own share of the state, taken out of the handle for use in the predicates and by the extra
  // worker.
  auto state = handle->state;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state->mutex);
    return state->connected;
  }));
  // Each names itself as it starts. (Workers of earlier tests may still be on their way out.)
  EXPECT_TRUE(eventually([] {
    const auto names = thread_names();
    return names.count(std::string(kObsClientThreadName)) >= 1 && names.count(std::string(kObsFollowThreadName)) >= 1;
  }));

  // A third worker under the follower's name throws at once. The real follower is not touched, so
  // what is tested is the thread starter: the exception must be caught and logged there, because
  // one that leaves a thread's function ends the whole process.
  ASSERT_TRUE(start_obs_worker(state, std::string(kObsFollowThreadName), [] { throw std::runtime_error("trasig ram"); }));
  std::string log;
  // The result is not checked here, as the next expectation looks for the full log entry and
  // prints the log when it is missing.
  eventually([&] {
    log = zx::testing::TempDataDir::read(diagnostics / "diagnos.txt");
    return log.find("trasig ram") != std::string::npos;
  });
  EXPECT_NE(log.find("] Internt fel i tråden obs-follow\r\ntrasig ram\r\n"), std::string::npos) << log;
  // The operator sees it, whatever the client thread says meanwhile.
  EXPECT_TRUE(eventually([&] {
    return obs_status(*state).hint.starts_with("OBS-tråden obs-follow stoppades av ett internt fel");
  }));
  // The client thread goes on: it still carries out the operator's scene change.
  set_obs_scene(*state, "Predikan");
  EXPECT_TRUE(eventually([&] { return peer.current_scene() == "Predikan"; }));
  handle.reset();
  // The folder is a setting for the whole process, so it is cleared before the temporary directory
  // goes away and later tests run.
  set_diagnostics_folder(std::nullopt);
}

}  // namespace
}  // namespace zx::obs
