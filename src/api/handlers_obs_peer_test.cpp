// The OBS commands of the control window and the front-end, against the obs-websocket test peer,
// with OBS changing things meanwhile: every answer says what OBS did, in Swedish first; a refusal
// stays with the request it answers; an OBS that stops answering is shown as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "api/handlers_obs.h"
#include "core/environment.h"
#include "core/testing/deadline.h"
#include "obs/obs_session.h"
#include "obs/obs_state.h"
#include "obs/testing/obs_test_peer.h"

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

// OBS paused (stopped by a signal) past the operator's wait: the answer is that the scene was not
// taken, and it is not, also when OBS resumes and carries out what it was sent: the scene OBS
// showed is put back, and the hint says so.
TEST(ObsCommandsAgainstObs, ASceneAnsweredAsNotTakenStaysNotTakenWhenOBSResumes) {
  LiveObs obs;
  ASSERT_TRUE(obs.status_holds(connected_and_well)) << obs.status();
  obs.peer.set_paused(true);
  const auto reply = handle_obs_post(obs.context, R"({"scene":"Predikan"})");
  ASSERT_EQ(reply.status, 400) << reply.body;
  // Whichever wait ends first, the operator's or the client's for OBS's answer, says so.
  const auto error = obs_body(reply)["error"].get<std::string>();
  EXPECT_TRUE(error == obs::scene_unanswered_text("Predikan", 2s) || error == obs::scene_unanswered_text("Predikan", 1s))
      << error;
  EXPECT_EQ(obs::scene_unanswered_text("Predikan", 2s),
            "OBS svarade inte inom 2 s — scenen «Predikan» byttes inte (tar OBS den ändå senare, byts den tillbaka)");
  const auto resumed = std::chrono::steady_clock::now();
  obs.peer.set_paused(false);
  // Two looks at OBS's scene carried out after it resumed: the late change, and what the client
  // did about it, came before them.
  ASSERT_TRUE(zx::testing::wait_until(
      [&] {
        const auto requests = obs.peer.requests();
        return std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
                 return r.type == "GetCurrentProgramScene" && r.at > resumed;
               }) >= 2;
      },
      20s));
  EXPECT_EQ(obs.peer.current_scene(), "Logo");
  ASSERT_TRUE(obs.status_holds([](const json& s) { return s["scene"] == "Logo"; })) << obs.status();
  EXPECT_EQ(obs.status()["hint"],
            "OBS bytte till «Predikan» först efter att bytet redan rapporterats som misslyckat — «Logo» visas igen");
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

}  // namespace
}  // namespace zx::api
