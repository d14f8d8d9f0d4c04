// The OBS client against the obs-websocket test peer across breaks of every length, from shorter
// than the operator's wait for an answer to far longer than every timer, with OBS paused (what it
// is sent waits and is carried out when it resumes), restarted or renaming a scene meanwhile: the
// operator's scene change ends as OBS carried it out, the status follows OBS, and nothing is
// switched back. Every wait of the client runs ten
// times faster than a real run, the break lengths too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/environment.h"
#include "core/testing/deadline.h"
#include "obs/obs_session.h"
#include "obs/obs_state.h"
#include "obs/testing/obs_test_peer.h"

namespace zx::obs {
namespace {

using namespace std::chrono_literals;
using testing::ObsPeerRequest;
using testing::ObsTestPeer;

constexpr int kObsBreakScale = 10;

std::chrono::milliseconds obs_faster(std::chrono::milliseconds real) { return real / kObsBreakScale; }

// Every wait of the client `scale` times shorter than a real run's, in the same ratio.
ObsSessionTimes obs_times_scaled(int scale) {
  const ObsSessionTimes real;
  ObsSessionTimes times;
  times.socket.connect = real.socket.connect / scale;
  times.socket.handshake_read = real.socket.handshake_read / scale;
  times.socket.write = real.socket.write / scale;
  times.socket.idle_read = real.socket.idle_read / scale;
  times.socket.frame_rest = real.socket.frame_rest / scale;
  times.reply = real.reply / scale;
  times.loop = real.loop / scale;
  times.pause = real.pause / scale;
  times.resend = real.resend / scale;
  times.verify = real.verify / scale;
  times.answer = real.answer / scale;
  times.silent = real.silent / scale;
  times.scene_answer = real.scene_answer / scale;
  return times;
}

ObsSessionTimes obs_faster_times() { return obs_times_scaled(kObsBreakScale); }

// A live client on the peer; scenes are not followed unless asked.
struct BreakObs {
  ObsTestPeer peer;
  std::shared_ptr<ObsHandle> handle;

  explicit BreakObs(testing::ObsPeerOptions options, bool follow = false, ObsSessionTimes times = obs_faster_times())
      : peer(std::move(options)) {
    handle = start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, times);
    std::lock_guard lock(handle->state->mutex);
    handle->state->follow_scenes = follow;
  }
  ObsState& state() const { return *handle->state; }
  bool status_holds(const std::function<bool(const ObsStatus&)>& done, std::chrono::milliseconds bound = 20s) const {
    return zx::testing::wait_until([&] { return done(obs_status(state())); }, bound, 5ms);
  }
  bool connected_and_well() const {
    return status_holds([](const ObsStatus& s) { return s.connected && !s.hint.starts_with("OBS svarar inte"); });
  }
  // Waits until OBS has carried out `count` requests of `type` that came after `since`: everything
  // the client sent before them has been carried out too (OBS answers in order).
  bool carried_out_after(std::chrono::steady_clock::time_point since, const std::string& type, int count) const {
    return zx::testing::wait_until(
        [&] {
          const auto requests = peer.requests();
          return std::count_if(requests.begin(), requests.end(), [&](const ObsPeerRequest& r) {
                   return r.type == type && r.at > since;
                 }) >= count;
        },
        20s, 5ms);
  }
  int scene_requests(const std::string& scene) const {
    const auto requests = peer.requests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const ObsPeerRequest& r) {
      return r.type == "SetCurrentProgramScene" && r.data.value("sceneName", "") == scene;
    }));
  }
};

struct ObsDuringBreak {
  const char* name;
  std::function<void(ObsTestPeer&)> start;
  std::function<void(ObsTestPeer&)> end;
  const char* shown_without_the_change;  // what OBS shows afterwards unless it took the change
  // The hint afterwards when OBS did not take it although the operator was told it was pending.
  const char* hint_when_not_taken;
};

const ObsDuringBreak kObsDuringBreak[] = {
    {"pauses", [](ObsTestPeer& peer) { peer.set_paused(true); }, [](ObsTestPeer& peer) { peer.set_paused(false); },
     "Logo", ""},
    {"restarts on another scene",
     [](ObsTestPeer& peer) {
       peer.set_down(true);
       peer.restart({"Logo", "Sång", "Predikan"}, "Sång");
     },
     [](ObsTestPeer& peer) { peer.set_down(false); }, "Sång",
     "OBS kom tillbaka på scenen «Sång», inte «Predikan» som valts — välj scenen igen om den ska visas"},
    {"renames the scene while paused",
     [](ObsTestPeer& peer) {
       peer.set_paused(true);
       peer.rename_scene("Predikan", "Gudstjänst");
     },
     [](ObsTestPeer& peer) { peer.set_paused(false); }, "Logo",
     "OBS har ingen scen «Predikan» (OBS: No source was found by the name of `Predikan`.)"},
};

const std::chrono::milliseconds kObsBreaks[] = {200ms, 500ms, 1000ms, 1500ms, 2000ms, 3000ms, 5000ms, 15000ms};

TEST(ObsBreaks, ASceneChangeEndsAsOBSDidItAfterABreakOfAnyLengthNeverSwitchedBack) {
  for (const auto real_break : kObsBreaks) {
    for (const auto& obs_change : kObsDuringBreak) {
      SCOPED_TRACE(std::to_string(real_break.count()) + " ms, OBS " + obs_change.name);
      BreakObs obs({.scenes = {"Logo", "Sång", "Predikan"}, .current_scene = "Logo"});
      ASSERT_TRUE(obs.connected_and_well()) << obs_status(obs.state()).hint;

      obs_change.start(obs.peer);
      // The operator asks as the break begins.
      auto asked = std::async(std::launch::async, [&] { return change_obs_scene(obs.state(), "Predikan"); });
      std::this_thread::sleep_for(obs_faster(real_break));
      const auto resumed = std::chrono::steady_clock::now();
      obs_change.end(obs.peer);
      const auto answer = asked.get();

      ASSERT_TRUE(obs.connected_and_well()) << obs_status(obs.state()).hint;
      // Two looks at OBS's scene carried out after it resumed: what the client sent before them is done.
      ASSERT_TRUE(obs.carried_out_after(resumed, "GetCurrentProgramScene", 2));
      const auto shown = obs.peer.current_scene();
      // A refusal means OBS did not take it; a change taken was said so; a pending one is whatever
      // OBS did, and the status follows it.
      if (!answer) {
        EXPECT_EQ(shown, obs_change.shown_without_the_change) << answer.error();
      } else if (!answer->pending) {
        EXPECT_EQ(shown, "Predikan");
      }
      ASSERT_TRUE(shown);
      // A pending change OBS did not take is said, until something later makes it untrue.
      const bool told = answer && answer->pending && *shown != "Predikan";
      EXPECT_TRUE(obs.status_holds([&](const ObsStatus& s) {
        return s.scene == *shown && !s.hint.starts_with("väntar") &&
               (!told || s.hint == obs_change.hint_when_not_taken);
      })) << obs_status(obs.state()).scene
          << " / " << obs_status(obs.state()).hint;
      // Nothing but the operator's scene was asked of OBS: nothing was switched back.
      for (const auto& request : obs.peer.requests()) {
        if (request.type == "SetCurrentProgramScene") {
          EXPECT_EQ(request.data.value("sceneName", ""), "Predikan");
        }
      }
    }
  }
}

// A scene OBS does not have is sent once, not again at every look while scenes are followed; when
// OBS's scene list changes (a scene made, or one renamed to it) it is sent again and taken.
TEST(ObsBreaks, ASceneOBSLacksIsNotSentAgainUntilItsSceneListChanges) {
  const struct {
    const char* name;
    std::function<void(ObsTestPeer&)> make_it;
  } cases[] = {
      {"made", [](ObsTestPeer& peer) { peer.add_scene("Logo"); }},
      {"renamed to it", [](ObsTestPeer& peer) { peer.rename_scene("Bild", "Logo"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BreakObs obs({.scenes = {"Sång", "Bild", "Predikan"}, .current_scene = "Sång"}, true);  // follows "Logo"
    ASSERT_TRUE(obs.status_holds([](const ObsStatus& s) { return s.hint.starts_with("OBS har ingen scen «Logo»"); }))
        << obs_status(obs.state()).hint;
    // Several of the periods after which a followed scene is set again.
    const auto told = std::chrono::steady_clock::now();
    ASSERT_TRUE(obs.carried_out_after(told, "GetCurrentProgramScene", 4));
    EXPECT_EQ(obs.scene_requests("Logo"), 1);
    EXPECT_TRUE(obs_status(obs.state()).hint.starts_with("OBS har ingen scen «Logo»"));
    EXPECT_EQ(obs.peer.current_scene(), "Sång");

    c.make_it(obs.peer);
    ASSERT_TRUE(obs.status_holds([](const ObsStatus& s) { return s.scene == "Logo"; })) << obs_status(obs.state()).hint;
    EXPECT_EQ(obs.peer.current_scene(), "Logo");
    EXPECT_EQ(obs.scene_requests("Logo"), 2);
  }
}

// Silence is counted from OBS's last word: OBS frozen (what it is sent is lost) or paused (as by a
// signal: it waits) with nothing asked, or with the operator's scene awaiting its answer, is said not
// to answer once nothing has come from it for its silent bound, however often the look at its scene
// is renewed meanwhile, and is said so until it answers again. At the real timers (a look every 2 s,
// a silent bound of four looks), ten times faster in the same ratio, and with a bound between two
// looks.
TEST(ObsBreaks, AFrozenOBSIsSaidNotToAnswerWhetherOrNotAnythingIsAsked) {
  const auto between_looks = [] {
    auto times = obs_times_scaled(kObsBreakScale);
    times.silent = times.verify * 7 / 2;
    return times;
  }();
  const struct {
    const char* name;
    ObsSessionTimes times;
    bool paused;  // else frozen
    bool asked;   // the operator asks a scene once OBS is frozen
  } rows[] = {
      {"real timers, paused, nothing asked", obs_times_scaled(1), true, false},
      {"real timers, paused, a scene asked", obs_times_scaled(1), true, true},
      {"tenfold, frozen, nothing asked", obs_times_scaled(kObsBreakScale), false, false},
      {"tenfold, frozen, a scene asked", obs_times_scaled(kObsBreakScale), false, true},
      {"tenfold, paused, nothing asked", obs_times_scaled(kObsBreakScale), true, false},
      {"tenfold, paused, a scene asked", obs_times_scaled(kObsBreakScale), true, true},
      {"bound between two looks, frozen, nothing asked", between_looks, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BreakObs obs({.scenes = {"Logo", "Sång", "Predikan"}, .current_scene = "Logo"}, false, row.times);
    ASSERT_TRUE(obs.connected_and_well()) << obs_status(obs.state()).hint;
    // A look at OBS's scene answered: OBS was heard a moment ago.
    ASSERT_TRUE(obs.carried_out_after(std::chrono::steady_clock::now(), "GetCurrentProgramScene", 1));
    const auto stopped = std::chrono::steady_clock::now();
    row.paused ? obs.peer.set_paused(true) : obs.peer.set_frozen(true);
    std::future<Result<SceneChange, std::string>> asked;
    if (row.asked) asked = std::async(std::launch::async, [&] { return change_obs_scene(obs.state(), "Predikan"); });
    const auto not_answering = [](const ObsStatus& s) { return !s.connected && s.hint.starts_with("OBS svarar inte"); };
    // Generous: many bounds, whatever the load of this machine.
    EXPECT_TRUE(obs.status_holds(not_answering, std::max<std::chrono::milliseconds>(60s, 10 * row.times.silent)))
        << obs_status(obs.state()).hint;
    const auto told = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
    ::testing::Test::RecordProperty(std::string("not_answering_after_ms ") + row.name, std::to_string(told.count()));
    // It stays so for two more bounds: a renewed look never makes a silent OBS "answering".
    const auto until = std::chrono::steady_clock::now() + 2 * row.times.silent;
    while (std::chrono::steady_clock::now() < until) {
      const auto status = obs_status(obs.state());
      ASSERT_TRUE(not_answering(status)) << status.hint;
      std::this_thread::sleep_for(row.times.loop);
    }
    row.paused ? obs.peer.set_paused(false) : obs.peer.set_frozen(false);
    if (asked.valid()) asked.get();
    EXPECT_TRUE(obs.connected_and_well()) << obs_status(obs.state()).hint;
  }
}

// OBS's answers out of order (a relay that reorders): an answer overtaken by a later one (or by a
// scene event) never sets the scene, so the status never goes back to an older one. The scene list
// asked as the session opens, and the operator's scenes, are all answered in reverse.
TEST(ObsBreaks, AnAnswerOvertakenByALaterOneNeverSetsTheScene) {
  const struct {
    const char* name;
    std::vector<std::string> asked;
  } rows[] = {
      {"a scene asked while the scene list is awaited", {"Predikan"}},
      {"two scenes asked one after the other", {"Sång", "Predikan"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ObsTestPeer peer({.scenes = {"Logo", "Sång", "Predikan"}, .current_scene = "Logo"});
    peer.set_answers_held(true);
    auto times = obs_faster_times();
    times.verify = 600s;  // no look at OBS's scene besides what the table sends
    const auto handle = start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, times);
    {
      std::lock_guard lock(handle->state->mutex);
      handle->state->follow_scenes = false;
    }
    ASSERT_TRUE(zx::testing::wait_until([&] { return obs_status(*handle->state).connected; }, 20s));
    peer.wait_for_requests(1);  // the scene list
    for (std::size_t i = 0; i < row.asked.size(); ++i) {
      const auto answer = change_obs_scene(*handle->state, row.asked[i], 50ms);
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_TRUE(answer->pending);
      peer.wait_for_requests(2 + i);
    }
    peer.release_out_of_order();
    // A scene made afterwards: once the status has it, all that came before has been taken in.
    peer.add_scene("Dop");
    ASSERT_TRUE(zx::testing::wait_until(
        [&] {
          const auto scenes = obs_status(*handle->state).scenes;
          return std::find(scenes.begin(), scenes.end(), "Dop") != scenes.end();
        },
        20s));
    EXPECT_EQ(peer.current_scene(), row.asked.back());
    EXPECT_EQ(obs_status(*handle->state).scene, row.asked.back()) << obs_status(*handle->state).hint;
  }
}

// A lower-third set-up against an OBS whose every answer comes 1.9 s late (at the timers' real
// ratio) holds no scene back: the operator's scene change is not refused, and a followed slide's
// scene goes out while the set-up still awaits its answers, before its last request.
TEST(ObsBreaks, ASceneIsNeitherRefusedNorHeldBehindALowerThirdSetUp) {
  const struct {
    const char* name;
    bool follow;  // else the operator asks
  } rows[] = {{"the operator's scene", false}, {"a followed slide's scene", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BreakObs obs({.scenes = {"Logo", "Sång", "Predikan"}, .current_scene = "Logo"}, row.follow);
    if (row.follow) follow_presenter_scene(obs.state(), "Sång");
    ASSERT_TRUE(obs.status_holds([&](const ObsStatus& s) {
      return s.connected && s.scene == (row.follow ? "Sång" : "Logo") && !s.hint.starts_with("OBS svarar inte");
    })) << obs_status(obs.state()).hint;
    obs.peer.set_answer_delay(obs_faster(1900ms));
    const auto before = obs.peer.requests().size();
    auto set_up = std::async(std::launch::async, [&] {
      return configure_obs_lower_thirds(obs.state(), "http://127.0.0.1/overlay/lower-third", "zintrax");
    });
    // The set-up has asked its first question, whose answer is on its way.
    ASSERT_TRUE(zx::testing::wait_until(
        [&] {
          const auto requests = obs.peer.requests();
          return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                             [](const ObsPeerRequest& r) { return r.type == "GetSceneList"; });
        },
        20s));
    const auto asked_at = std::chrono::steady_clock::now();
    if (row.follow) {
      follow_presenter_scene(obs.state(), "Predikan");
    } else {
      const auto answer = change_obs_scene(obs.state(), "Predikan");
      EXPECT_TRUE(answer) << answer.error();
    }
    const auto set_up_done = set_up.get();
    // The set-up's last request is the NDI input's; the scene went out before it.
    const auto requests = obs.peer.requests();
    const auto scene = std::find_if(requests.begin(), requests.end(), [](const ObsPeerRequest& r) {
      return r.type == "SetCurrentProgramScene" && r.data.value("sceneName", "") == "Predikan";
    });
    const auto ndi = std::find_if(requests.begin(), requests.end(), [](const ObsPeerRequest& r) {
      return r.data.is_object() && r.data.value("inputName", "") == "NDI Lower Thirds (zintrax)";
    });
    ASSERT_NE(scene, requests.end());
    ::testing::Test::RecordProperty(
        std::string("scene_out_after_ms (tenfold) ") + row.name,
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(scene->at - asked_at).count()));
    if (ndi != requests.end()) {
      EXPECT_LT(scene - requests.begin(), ndi - requests.begin());
    } else {
      EXPECT_FALSE(set_up_done) << "the set-up ended without its NDI input";
    }
    EXPECT_TRUE(obs.status_holds([](const ObsStatus& s) { return s.scene == "Predikan"; }))
        << obs_status(obs.state()).hint;
    EXPECT_EQ(obs.peer.current_scene(), "Predikan");
  }
}

// The waits of a row that watches OBS's first seconds: a look at its scene every 100 ms, the short
// bound at 100 ms, the long one scaled by how busy this machine is, so that it never passes
// between two things the row looks at.
ObsSessionTimes obs_watched_times() {
  auto times = obs_times_scaled(kObsBreakScale);
  times.verify = 100ms;
  times.answer = 100ms;
  times.scene_answer = 100ms;
  times.silent = zx::testing::scaled(3000ms);
  return times;
}

bool state_holds(ObsState& state, const std::function<bool(const ObsState&)>& done) {
  return zx::testing::wait_until(
      [&] {
        std::lock_guard lock(state.mutex);
        return done(state);
      },
      60s, 2ms);
}

// A later answer is no proof that an earlier request was lost: OBS may answer out of order (an
// OBS 29 answers a look at its scene before the scene change asked just before it). The operator's
// scene, asked as OBS stops, is told as awaited, never as lost, until OBS has answered it, however
// its answers come; only an OBS that really lost it (frozen: requests are dropped) is said to show
// another scene, once its answer has stayed away for the long bound after a later one came.
TEST(ObsBreaks, ALaterAnswerIsNoProofThatAnEarlierSceneWasLost) {
  const std::string lost =
      "OBS kom tillbaka på scenen «Logo», inte «Media» som valts — välj scenen igen om den ska visas";
  const struct {
    const char* name;
    bool frozen;        // else paused: what OBS is sent waits
    bool out_of_order;  // resumes answering the last request first
    const char* on_air;
    std::string hint_then;  // the hint once all has come (empty: no word of a lost scene)
  } rows[] = {
      {"paused, resumes out of order", false, true, "Media", ""},
      {"paused, resumes in order", false, false, "Media", ""},
      {"frozen: the scene lost, then thaws", true, false, "Logo", lost},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BreakObs obs({.scenes = {"Logo", "Sång", "Media"}, .current_scene = "Logo"}, false, obs_watched_times());
    ASSERT_TRUE(obs.status_holds([](const ObsStatus& s) { return s.connected && s.scene == "Logo"; }))
        << obs_status(obs.state()).hint;
    row.frozen ? obs.peer.set_frozen(true) : obs.peer.set_paused(true);
    const auto answer = change_obs_scene(obs.state(), "Media");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->pending);
    // Nothing comes from OBS meanwhile, and a look at its scene goes out after the scene.
    ASSERT_TRUE(state_holds(obs.state(), [](const ObsState& s) { return s.unheard || s.unanswered; }));
    if (!row.frozen) {
      ASSERT_TRUE(zx::testing::wait_until(
          [&] {
            const auto waiting = obs.peer.waiting_types();
            const auto scene = std::find(waiting.begin(), waiting.end(), "SetCurrentProgramScene");
            return std::find(scene, waiting.end(), "GetCurrentProgramScene") != waiting.end();
          },
          20s));
    }
    if (row.out_of_order) {
      // The look is answered first ("Logo": the scene is not switched yet); the rest is held.
      obs.peer.resume_out_of_order(1);
      ASSERT_TRUE(state_holds(obs.state(), [](const ObsState& s) { return !s.unheard && !s.unanswered; }));
      const auto status = obs_status(obs.state());
      EXPECT_TRUE(status.hint.starts_with(scene_pending_text("Media"))) << status.hint;
      EXPECT_EQ(status.scene, "Logo");
      obs.peer.set_answers_held(false);
    } else {
      row.frozen ? obs.peer.set_frozen(false) : obs.peer.set_paused(false);
    }
    EXPECT_TRUE(obs.status_holds([&](const ObsStatus& s) {
      return s.connected && s.scene == row.on_air && !s.hint.starts_with("väntar") &&
             (row.hint_then.empty() ? s.hint.find("kom tillbaka") == std::string::npos : s.hint == row.hint_then);
    })) << obs_status(obs.state()).scene
        << " / " << obs_status(obs.state()).hint;
    EXPECT_EQ(obs.peer.current_scene(), row.on_air);
  }
}

// Slowness is told only when OBS showed it was at work after the question: in an OBS's first
// seconds of silence (frozen or paused, idle or with the operator's scene awaited) nothing says it
// is slow, also when its last answer, to a look sent before, comes after the next look went out;
// it is awaited until its silent bound, then said not to answer. Watched from the moment it stops
// to that verdict.
TEST(ObsBreaks, NothingHeardIsNotToldAsSlow) {
  const struct {
    const char* name;
    bool paused;  // else frozen
    bool asked;   // the operator asks a scene once OBS has stopped
    // Every answer comes well within the short bound but late enough that the scene is asked
    // before it, and OBS freezes right after taking a look at its scene: its last answer, to that
    // look, arrives after the scene request it never reads.
    bool answer_on_its_way = false;
  } rows[] = {
      {"frozen, nothing asked", false, false},
      {"frozen, a scene asked", false, true},
      {"paused, nothing asked", true, false},
      {"paused, a scene asked", true, true},
      {"frozen with an answer on its way, a scene asked", false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto times = obs_times_scaled(kObsBreakScale);
    // The short bound well above what a busy machine takes to answer, so answers before the stop
    // are never slow; the long one four times it, as in a real run.
    times.answer = zx::testing::scaled(500ms);
    times.scene_answer = times.answer;
    times.silent = 4 * times.answer;
    // Well within the short bound (which only grows with the load).
    const auto delay = row.answer_on_its_way ? 300ms : 0ms;
    BreakObs obs({.scenes = {"Logo", "Sång", "Predikan"}, .current_scene = "Logo", .answer_delay = delay}, false,
                 times);
    ASSERT_TRUE(obs.status_holds([](const ObsStatus& s) {
      return s.connected && s.scene == "Logo" && s.hint.find("långsamt") == std::string::npos;
    })) << obs_status(obs.state()).hint;
    if (row.answer_on_its_way) {
      const auto taken = obs.peer.requests().size();
      obs.peer.freeze_after_next_request();
      obs.peer.wait_for_requests(taken + 1);
    } else {
      row.paused ? obs.peer.set_paused(true) : obs.peer.set_frozen(true);
    }
    std::future<Result<SceneChange, std::string>> asked;
    if (row.asked) asked = std::async(std::launch::async, [&] { return change_obs_scene(obs.state(), "Predikan"); });
    bool awaited = false;  // the status said that OBS is awaited, past its short bound
    zx::testing::Deadline deadline(60s);
    for (;;) {
      const auto status = obs_status(obs.state());
      ASSERT_EQ(status.hint.find("långsamt"), std::string::npos) << status.hint;
      awaited = awaited || status.hint.starts_with("väntar på svar från OBS") ||
                status.hint.starts_with(scene_pending_text("Predikan"));
      if (!status.connected && status.hint.starts_with("OBS svarar inte")) break;
      ASSERT_FALSE(deadline.passed()) << status.hint;
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(awaited);
    row.paused ? obs.peer.set_paused(false) : obs.peer.set_frozen(false);
    if (asked.valid()) asked.get();
    EXPECT_TRUE(obs.connected_and_well()) << obs_status(obs.state()).hint;
  }
}

}  // namespace
}  // namespace zx::obs
