// The OBS commands of the control window and the front-end, against the obs-websocket test peer,
// with OBS changing things meanwhile: every answer says what OBS did, in Swedish first; a refusal
// stays with the request it answers; an OBS that stops answering is shown as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/handlers_obs.h"
#include "bibles/module.h"
#include "core/environment.h"
#include "core/testing/deadline.h"
#include "obs/obs_session.h"
#include "obs/obs_state.h"
#include "obs/testing/obs_test_peer.h"
#include "songs/ccli.h"
#include "songs/library.h"

namespace zx::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using obs::testing::ObsTestPeer;

json obs_body(const http::ApiResponse& reply) { return json::parse(reply.body); }

obs::ObsSessionTimes quick_times() {
  obs::ObsSessionTimes times;
  times.socket.idle_read = 20ms;
  times.reply = 1000ms;
  times.pause = 50ms;
  times.verify = 300ms;
  times.answer = 300ms;
  times.silent = 1000ms;
  return times;
}

// A live OBS with three scenes, scenes not followed, connected.
struct LiveObs {
  ObsTestPeer peer{{.scenes = {"Logo", "Sång", "Predikan"}, .current_scene = "Logo"}};
  BroadcastContext context;

  LiveObs() {
    auto handle = obs::start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, quick_times());
    {
      std::lock_guard lock(handle->state->mutex);
      handle->state->follow_scenes = false;
    }
    context = with_obs(build_http_state(std::nullopt, {}, {}, std::nullopt), std::move(handle));
  }
  obs::ObsState& state() const { return *context.obs->state; }
  json status() const { return obs_body(handle_obs_get(context)); }
  bool status_holds(const std::function<bool(const json&)>& done) const {
    return zx::testing::wait_until([&] { return done(status()); }, 20s);
  }
};

bool connected_and_well(const json& s) {
  return s["connected"] == true && !s["hint"].get<std::string>().starts_with("OBS svarar inte");
}

struct Case {
  const char* name;
  std::function<void(LiveObs&)> meanwhile;  // what OBS does before the command
  const char* body;
  int status;
  std::string answer;  // the error, or the scene the status then names
};

const Case kCases[] = {
    {"a scene OBS has", [](LiveObs&) {}, R"({"scene":"Predikan"})", 200, "Predikan"},
    {"a scene OBS refuses", [](LiveObs&) {}, R"({"scene":"Finns inte"})", 400,
     "OBS har ingen scen «Finns inte» (OBS: No source was found by the name of `Finns inte`.)"},
    {"a scene OBS renamed meanwhile",
     [](LiveObs& obs) {
       obs.peer.rename_scene("Predikan", "Gudstjänst");
       ASSERT_TRUE(obs.status_holds([](const json& s) { return s["scenes"].dump().find("Gudstjänst") != std::string::npos; }));
     },
     R"({"scene":"Predikan"})", 400,
     "OBS har ingen scen «Predikan» (OBS: No source was found by the name of `Predikan`.)"},
    {"a scene OBS made meanwhile",
     [](LiveObs& obs) {
       obs.peer.add_scene("Dop");
       ASSERT_TRUE(obs.status_holds([](const json& s) { return s["scenes"].dump().find("Dop") != std::string::npos; }));
     },
     R"({"scene":"Dop"})", 200, "Dop"},
    {"an OBS restarted into another state",
     [](LiveObs& obs) {
       obs.peer.restart({"Logo", "Nattvard", "Sång"}, "Nattvard");
       ASSERT_TRUE(obs.status_holds([](const json& s) {
         return s["connected"] == true && s["scene"] == "Nattvard" && s["scenes"] == json{"Logo", "Nattvard", "Sång"};
       })) << obs.status();
     },
     R"({"scene":"Predikan"})", 400,
     "OBS har ingen scen «Predikan» (OBS: No source was found by the name of `Predikan`.)"},
    {"an OBS that froze while nothing happened",
     [](LiveObs& obs) {
       obs.peer.set_frozen(true);
       ASSERT_TRUE(obs.status_holds([](const json& s) { return s["connected"] == false; })) << obs.status();
     },
     R"({"scene":"Predikan"})", 400, "OBS svarar inte — scenen «Predikan» byttes inte"},
};

TEST(ObsCommandsAgainstObs, EverySceneCommandSaysWhatOBSDid) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LiveObs obs;
    ASSERT_TRUE(obs.status_holds(connected_and_well)) << obs.status();
    c.meanwhile(obs);
    const auto reply = handle_obs_post(obs.context, c.body);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(obs_body(reply)["scene"], c.answer);
      EXPECT_EQ(obs.peer.current_scene(), c.answer);
      continue;
    }
    EXPECT_EQ(obs_body(reply), (json{{"error", c.answer}}));
    // The refusal was this request's answer alone: the status and the next command do not carry it.
    obs.peer.set_frozen(false);
    ASSERT_TRUE(obs.status_holds(connected_and_well)) << obs.status();
    EXPECT_EQ(obs.status()["hint"].get<std::string>().find("«"), std::string::npos) << obs.status();
    const auto next = handle_obs_post(obs.context, R"({"scene":"Sång"})");
    ASSERT_EQ(next.status, 200) << next.body;
    EXPECT_EQ(obs_body(next)["scene"], "Sång");
    EXPECT_EQ(next.body.find("«"), std::string::npos) << next.body;
    EXPECT_EQ(obs.peer.current_scene(), "Sång");
  }
}

// Connected means heard: with nothing to do, a frozen OBS is seen within a few seconds and said
// to be so; once it answers again, all is well again.
TEST(ObsCommandsAgainstObs, AnOBSThatStopsAnsweringIsShownAsSuchAndBack) {
  LiveObs obs;
  ASSERT_TRUE(obs.status_holds(connected_and_well)) << obs.status();
  obs.peer.set_frozen(true);
  ASSERT_TRUE(obs.status_holds([](const json& s) {
    return s["connected"] == false && s["hint"].get<std::string>().starts_with("OBS svarar inte");
  })) << obs.status();
  obs.peer.set_frozen(false);
  ASSERT_TRUE(obs.status_holds(connected_and_well)) << obs.status();
  // The scene list follows OBS's scene events: a scene removed there is gone here too.
  obs.peer.remove_scene("Predikan");
  ASSERT_TRUE(obs.status_holds([](const json& s) { return s["scenes"] == json{"Logo", "Sång"}; })) << obs.status();
}

// OBS paused (stopped by a signal) past the operator's wait: the change is pending, not refused;
// when OBS resumes and carries it out, the status follows, and nothing is switched back.
TEST(ObsCommandsAgainstObs, ASceneOBSCarriesOutLateIsFollowedNeverSwitchedBack) {
  LiveObs obs;
  ASSERT_TRUE(obs.status_holds(connected_and_well)) << obs.status();
  obs.peer.set_paused(true);
  const auto reply = handle_obs_post(obs.context, R"({"scene":"Predikan"})");
  ASSERT_EQ(reply.status, 202) << reply.body;
  // Awaited: while OBS is merely slow, and also once it has been silent past its bound.
  const auto hint = obs_body(reply)["hint"].get<std::string>();
  EXPECT_TRUE(hint.starts_with(obs::scene_pending_text("Predikan")) ||
              (hint.starts_with("OBS svarar inte") && hint.ends_with("scenen «Predikan» väntar på svar")))
      << reply.body;
  EXPECT_EQ(obs_body(reply)["scene"], "Logo");
  obs.peer.set_paused(false);
  ASSERT_TRUE(obs.status_holds([](const json& s) {
    return s["scene"] == "Predikan" && connected_and_well(s) && !s["hint"].get<std::string>().starts_with("väntar");
  })) << obs.status();
  EXPECT_EQ(obs.peer.program_scenes(), (std::vector<std::string>{"Logo", "Predikan"}));
}

// The operator's scene change against an OBS whose every answer (and event) arrives late, across
// the wait's bound; OBS carries out each request at once. Whatever the answer's time, the reply
// says what is known (taken, or "väntar på OBS"), the status then follows what OBS did, and no
// scene is ever switched back: OBS shows the scenes it was asked for and none other.
struct LateObs {
  const char* name;
  double delay;      // of OBS's answers, in wait bounds
  bool frozen;       // requests are lost, nothing answers
  int reply_status;  // 200: taken within the wait; 202: pending
  // What happens while the reply is awaited (after the request reached OBS), if anything.
  std::function<void(ObsTestPeer&)> meanwhile;
  std::function<bool(const json&)> then;  // the status afterwards
  std::vector<std::string> shown;         // the program scenes OBS showed, in order
};

std::string hint_of(const json& s) { return s["hint"].get<std::string>(); }

// OBS took the scene, and the status says so with nothing awaited.
bool media_on_air(const json& s) {
  return s["scene"] == "Media" && connected_and_well(s) && !hint_of(s).starts_with("väntar");
}
// OBS restarted with the scenes of the table, showing `scene`.
std::function<void(ObsTestPeer&)> restarted_on(std::string scene) {
  return [scene](ObsTestPeer& peer) { peer.restart({"Logo", "Sång", "Media"}, scene); };
}

const LateObs kLateObs[] = {
    {"answers at once", 0, false, 200, nullptr, media_on_air, {"Logo", "Media"}},
    {"just under the bound", 0.5, false, 200, nullptr, media_on_air, {"Logo", "Media"}},
    {"just over the bound", 1.4, false, 202, nullptr, media_on_air, {"Logo", "Media"}},
    {"slow but answering",
     2.5,
     false,
     202,
     nullptr,
     [](const json& s) {
       return s["scene"] == "Media" && s["connected"] == true && hint_of(s).starts_with("OBS svarar långsamt");
     },
     {"Logo", "Media"}},
    {"silent",
     0,
     true,
     202,
     nullptr,
     [](const json& s) {
       return s["connected"] == false && s["scene"] == "Logo" && hint_of(s).starts_with("OBS svarar inte") &&
              hint_of(s).find("«Media» väntar på svar") != std::string::npos;
     },
     {"Logo"}},
    {"connection dropped after OBS switched", 1.4, false, 202, restarted_on("Media"), media_on_air, {"Logo", "Media"}},
    {"OBS restarted on another scene",
     1.4,
     false,
     202,
     restarted_on("Sång"),
     [](const json& s) {
       return s["scene"] == "Sång" && s["connected"] == true &&
              hint_of(s) ==
                  "OBS kom tillbaka på scenen «Sång», inte «Media» som valts — välj scenen igen om den ska "
                  "visas";
     },
     {"Logo", "Media", "Sång"}},
};

TEST(ObsCommandsAgainstObs, ALateAnswerIsPendingAndFollowedNeverSwitchedBack) {
  // The wait and the short bound, scaled by how busy this machine is.
  const auto bound = zx::testing::scaled(800ms);
  for (const auto& c : kLateObs) {
    SCOPED_TRACE(c.name);
    ObsTestPeer peer{{.scenes = {"Logo", "Sång", "Media"}, .current_scene = "Logo"}};
    auto times = quick_times();
    times.answer = bound;
    times.scene_answer = bound;
    times.silent = 3 * bound;
    times.reply = 10 * bound;  // the scene list read after a break, answered as late as the rest
    times.verify = 60s;        // only the operator's request in flight
    auto handle = obs::start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, times);
    {
      std::lock_guard lock(handle->state->mutex);
      handle->state->follow_scenes = false;
    }
    const auto context = with_obs(build_http_state(std::nullopt, {}, {}, std::nullopt), std::move(handle));
    const auto status = [&] { return obs_body(handle_obs_get(context)); };
    // Connected, and OBS has named the scene it shows.
    const auto reported = [&] {
      std::lock_guard lock(context.obs->state->mutex);
      return context.obs->state->program_scene == "Logo";
    };
    ASSERT_TRUE(zx::testing::wait_until([&] { return connected_and_well(status()) && reported(); }, 20s)) << status();
    const auto before = peer.requests().size();
    peer.set_answer_delay(std::chrono::duration_cast<std::chrono::milliseconds>(bound * c.delay));
    peer.set_frozen(c.frozen);
    if (c.meanwhile) peer.set_answers_held(true);
    auto asked = std::async(std::launch::async, [&] { return handle_obs_post(context, R"({"scene":"Media"})"); });
    if (c.meanwhile) {
      peer.wait_for_requests(before + 1);
      c.meanwhile(peer);
      peer.set_answers_held(false);
    }
    const auto reply = asked.get();
    ASSERT_EQ(reply.status, c.reply_status) << reply.body;
    if (c.reply_status == 202) {
      // Asked, not answered: pending, never a refusal; OBS has not said it shows the scene yet.
      EXPECT_EQ(obs_body(reply)["scene"], "Logo") << reply.body;
      EXPECT_TRUE(hint_of(obs_body(reply)).starts_with("väntar på OBS — scenen «Media»")) << reply.body;
    } else {
      EXPECT_EQ(obs_body(reply)["scene"], "Media") << reply.body;
    }
    ASSERT_TRUE(zx::testing::wait_until([&] { return c.then(status()); }, 20s)) << status();
    EXPECT_EQ(peer.program_scenes(), c.shown);
    // Nothing but the operator's scene was ever asked of OBS: no switch back.
    for (const auto& request : peer.requests()) {
      if (request.type == "SetCurrentProgramScene") {
        EXPECT_EQ(request.data.value("sceneName", ""), "Media");
      }
    }
    peer.set_frozen(false);
  }
}

// A hint leaves once a later result makes it untrue: OBS's late refusal is told, and the next
// scene OBS takes ends it.
TEST(ObsCommandsAgainstObs, ALateRefusalIsToldUntilALaterChangeGoesThrough) {
  LiveObs obs;
  ASSERT_TRUE(obs.status_holds(connected_and_well)) << obs.status();
  obs.peer.set_paused(true);
  const auto reply = handle_obs_post(obs.context, R"({"scene":"Finns inte"})");
  ASSERT_EQ(reply.status, 202) << reply.body;
  obs.peer.set_paused(false);
  ASSERT_TRUE(obs.status_holds([](const json& s) { return hint_of(s).starts_with("OBS har ingen scen «Finns inte»"); }))
      << obs.status();
  EXPECT_EQ(obs.status()["scene"], "Logo");
  const auto next = handle_obs_post(obs.context, R"({"scene":"Sång"})");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(obs_body(next)["scene"], "Sång");
  EXPECT_EQ(hint_of(obs_body(next)).find("Finns inte"), std::string::npos) << next.body;
}

// A look at OBS's scene that OBS has not answered yet never holds up what goes on air: the
// operator's change and a followed scene go out while it is still awaited.
TEST(ObsCommandsAgainstObs, ALookAtOBSNeverHoldsUpASceneChange) {
  const struct {
    const char* name;
    bool follow;
  } cases[] = {{"the operator's change", false}, {"a followed scene", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObsTestPeer peer{{.scenes = {"Logo", "Sång", "Media"}, .current_scene = "Logo"}};
    auto times = quick_times();
    // Long enough that a client waiting out the look would be seen: the change must not wait.
    times.answer = 120s;
    times.silent = 120s;
    times.scene_answer = 120s;
    times.verify = 100ms;
    auto handle = obs::start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, times);
    auto& state = *handle->state;
    {
      std::lock_guard lock(state.mutex);
      state.follow_scenes = c.follow;
      state.scene = "Logo";
    }
    ASSERT_TRUE(zx::testing::wait_until([&] { return obs::obs_status(state).scene == "Logo"; }, 20s));
    peer.set_answers_held(true);
    const auto looks = [&] {
      const auto types = peer.request_types();
      return std::count(types.begin(), types.end(), "GetCurrentProgramScene");
    };
    // A look that went out after the answers were held: it stays unanswered.
    const auto looks_before = looks();
    ASSERT_TRUE(zx::testing::wait_until([&] { return looks() > looks_before; }, 20s));
    std::future<Result<obs::SceneChange, std::string>> asked;
    if (c.follow) {
      obs::follow_presenter_scene(state, "Media");
    } else {
      asked = std::async(std::launch::async, [&] { return obs::change_obs_scene(state, "Media"); });
    }
    // The look is still unanswered (held), and the scene has gone out all the same.
    EXPECT_TRUE(zx::testing::wait_until(
        [&] {
          const auto requests = peer.requests();
          return std::any_of(requests.begin(), requests.end(), [](const auto& r) {
            return r.type == "SetCurrentProgramScene" && r.data.value("sceneName", "") == "Media";
          });
        },
        20s));
    EXPECT_EQ(peer.current_scene(), "Media");
    peer.set_answers_held(false);
    if (asked.valid()) {
      const auto answer = asked.get();
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_FALSE(answer->pending);
      EXPECT_EQ(answer->status.scene, "Media");
    }
    EXPECT_TRUE(zx::testing::wait_until([&] { return obs::obs_status(state).scene == "Media"; }, 20s));
  }
}

// The hints name the address OBS is looked for at, whatever its port.
TEST(ObsCommandsAgainstObs, TheHintsNameOBSsOwnPort) {
  LiveObs obs;
  const auto address = "127.0.0.1:" + std::to_string(obs.peer.port());
  ASSERT_TRUE(obs.status_holds([&](const json& s) {
    return s["connected"] == true && s["hint"].get<std::string>().starts_with("OBS kopplad på " + address + ".");
  })) << obs.status();
  auto handle = obs::start_obs("127.0.0.1:1", Environment{}, quick_times());
  auto gone = with_obs(build_http_state(std::nullopt, {}, {}, std::nullopt), std::move(handle));
  EXPECT_TRUE(zx::testing::wait_until(
      [&] {
        return obs_body(handle_obs_get(gone))["hint"].get<std::string>().find("127.0.0.1:1") != std::string::npos;
      },
      20s))
      << handle_obs_get(gone).body;
}

// "Konfigurera" (the lower-third set-up) against every kind of OBS: it is said as under way while
// it runs, and answered with its own outcome once its last answer has come, however late each
// answer is (at the real ratio: answers 2.6 s late against a short bound of 2 s and a long one of
// 8 s), so long as OBS keeps answering; OBS's own refusal, its silence and its end each give their
// Swedish reason. What the set-up left to say is not hidden behind OBS's slowness.
struct SetUpRow {
  const char* name;
  obs::testing::ObsPeerOptions options;
  double delay;  // of OBS's answers, in short bounds
  // What OBS does once the set-up has asked its first question (the status said it is under way).
  std::function<void(ObsTestPeer&)> then;
  int status;
  std::function<bool(const std::string&)> told;  // the error, or the status's hint afterwards
};

obs::testing::ObsPeerOptions set_up_peer(obs::testing::ObsPeerOptions options = {}) {
  options.scenes = {"Logo", "Sång"};
  options.current_scene = "Logo";
  return options;
}

bool starts(const std::string& text, std::string_view with) { return text.starts_with(with); }

const SetUpRow kSetUpRows[] = {
    {"answers at once", set_up_peer(), 0, nullptr, 200,
     [](const std::string& hint) { return starts(hint, "OBS kopplad. Lower Thirds ligger som Browser Source"); }},
    {"answers every step 2.6 s late", set_up_peer(), 1.3, nullptr, 200,
     [](const std::string& hint) {
       return starts(hint, "OBS kopplad. Lower Thirds ligger som Browser Source") &&
              hint.ends_with("(OBS svarar långsamt)");
     }},
    {"answers 2.6 s late and has no NDI input kind", set_up_peer({.ndi_kind = false}), 1.3, nullptr, 200,
     [](const std::string& hint) {
       return starts(hint, "Browser Source skapad. OBS har ingen ndi_source (DistroAV)") &&
              hint.ends_with("(OBS svarar långsamt)");
     }},
    {"refuses the browser input", set_up_peer({.browser_refusal = "A source already exists by that input name."}), 0,
     nullptr, 400,
     [](const std::string& error) {
       return error ==
              "OBS skapade inte Browser Source «Lower Thirds (zintrax)»: A source already exists by that input name.";
     }},
    {"freezes once the set-up began", set_up_peer(), 0, [](ObsTestPeer& peer) { peer.set_frozen(true); }, 400,
     [](const std::string& error) { return starts(error, "OBS svarade inte när Lower Thirds skulle skapas"); }},
    {"quits once the set-up began", set_up_peer(), 0,
     [](ObsTestPeer& peer) {
       peer.restart({"Logo", "Sång"}, "Logo");
     },
     400,
     [](const std::string& error) {
       return starts(error, "oväntat slut på data från OBS") || starts(error, "förbindelsen med OBS bröts: ");
     }},
};

TEST(ObsCommandsAgainstObs, ALowerThirdSetUpIsUnderWayUntilItsOutcome) {
  // The short bound scaled by how busy this machine is; the long one four times it, as in a run.
  const auto bound = zx::testing::scaled(500ms);
  for (const auto& row : kSetUpRows) {
    SCOPED_TRACE(row.name);
    ObsTestPeer peer(row.options);
    auto times = quick_times();
    times.answer = bound;
    times.verify = bound;
    times.scene_answer = bound;
    times.silent = 4 * bound;
    auto handle = obs::start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, times);
    const auto context = with_obs(build_http_state(std::nullopt, {}, {}, std::nullopt), std::move(handle));
    const auto status = [&] { return obs_body(handle_obs_get(context)); };
    // Connected, and the scene list read as the session opened is in.
    ASSERT_TRUE(zx::testing::wait_until(
        [&] {
          return connected_and_well(status()) && status()["scenes"] == json{"Logo", "Sång"};
        },
        20s))
        << status();
    peer.set_answer_delay(std::chrono::duration_cast<std::chrono::milliseconds>(bound * row.delay));
    const auto before = peer.requests().size();
    // OBS's first answer to the set-up waits until the status has been looked at.
    peer.set_answers_held(true);
    auto configured = std::async(std::launch::async, [&] { return handle_obs_configure(context, "", "h:4316"); });
    // The set-up has asked its first question: until its outcome the status says it is under way.
    ASSERT_TRUE(zx::testing::wait_until(
        [&] {
          const auto requests = peer.requests();
          return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                             [](const obs::testing::ObsPeerRequest& r) { return r.type == "GetSceneList"; });
        },
        20s));
    EXPECT_TRUE(hint_of(status()).starts_with("Lower Thirds skapas i OBS")) << status();
    if (row.then) row.then(peer);
    peer.set_answers_held(false);
    const auto reply = configured.get();
    ASSERT_EQ(reply.status, row.status) << reply.body;
    if (row.status == 200) {
      EXPECT_EQ(obs_body(reply)["lower_third"], true) << reply.body;
      EXPECT_TRUE(row.told(hint_of(obs_body(reply)))) << reply.body;
      EXPECT_TRUE(row.told(hint_of(status()))) << status();
    } else {
      EXPECT_TRUE(row.told(obs_body(reply)["error"].get<std::string>())) << reply.body;
      EXPECT_FALSE(hint_of(status()).starts_with("Lower Thirds skapas")) << status();
    }
    peer.set_frozen(false);
  }
}

// OBS out of reach is told in Swedish, naming its address and what to do, the system's own words
// (when it has any) after the Swedish sentence: nothing listens on the port, or OBS is not running
// and its port closes every connection at once.
TEST(ObsCommandsAgainstObs, OBSOutOfReachIsToldInSwedish) {
  std::uint16_t closed_port = 0;
  {
    ObsTestPeer gone;
    closed_port = gone.port();
  }
  ObsTestPeer down;
  down.set_down(true);
  const struct {
    const char* name;
    std::uint16_t port;
    std::string said;          // the Swedish sentence the hint begins with (the address after "på ")
    const char* system_words;  // after it, when the system has words for the fault
  } rows[] = {
      {"refused", closed_port, "Når inte OBS på 127.0.0.1:" + std::to_string(closed_port) + " (",
       std::strerror(ECONNREFUSED)},
      {"closes at once", down.port(),
       "OBS på 127.0.0.1:" + std::to_string(down.port()) + " stängde anslutningen under WebSocket-handskakningen: ",
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto handle = obs::start_obs("127.0.0.1:" + std::to_string(row.port), Environment{}, quick_times());
    const auto context = with_obs(build_http_state(std::nullopt, {}, {}, std::nullopt), std::move(handle));
    const auto status = [&] { return obs_body(handle_obs_get(context)); };
    ASSERT_TRUE(zx::testing::wait_until([&] { return hint_of(status()).starts_with(row.said); }, 20s)) << status();
    const auto hint = hint_of(status());
    EXPECT_EQ(status()["connected"], false);
    if (row.system_words) {
      EXPECT_GT(hint.find(row.system_words), row.said.size() - 1) << hint;
    }
  }
}

}  // namespace
}  // namespace zx::api
