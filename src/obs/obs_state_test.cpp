/*
 * Puts OBS states into chosen conditions and checks what the free functions make of them: the
 * parsed address, the status with its hint and JSON, the queued scene jobs, the lower-third
 * set-up, the mode picked at start-up and the stop on release. Most tests build a state with
 * new_obs_state and set its fields by hand under the mutex, standing in for what a session would
 * report. The two start-up tests go through start_obs instead, and the live one gets a worker
 * running beside it. Wherever a test locks the state, the lock ends before obs_status is asked,
 * because std::mutex must not be locked twice by one thread.
 */
#include "obs/obs_state.h"

#include <gtest/gtest.h>

#include <tuple>

#include "obs/obs_session.h"

namespace zx::obs {
namespace {

// A port is split off only when a host stands before the colon and plain digits that fit 16 bits
// follow it; otherwise the whole trimmed text stays the host and the port is 4455. So "h:65535"
// gives host "h" and port 65535, while "h:70000" stays the host "h:70000". A sign, as in "h:+1",
// and a bracketed IPv6 address with a port are not split either.
TEST(ObsAddress, SplitsAPortOnlyWhenItIsClean) {
  struct Case {
    std::string text;
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {"192.168.1.20:4456", "192.168.1.20", 4456},
      {"  obs.local:4455 ", "obs.local", 4455},
      {"127.0.0.1", "127.0.0.1", 4455},
      {"h:", "h:", 4455},
      {"h:70000", "h:70000", 4455},
      {"h:65535", "h", 65535},
      {"h:0", "h", 0},
      {":4455", ":4455", 4455},
      {"[::1]:4455", "[::1]:4455", 4455},
      {"h:+1", "h:+1", 4455},
  };
  for (const auto& c : cases) {
    const auto address = parse_obs_address(c.text);
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
}

// Whole strings are compared, so the order of the members and the wording of the hints are both
// fixed here. Off mode has no host, lower-third URL or NDI source, and their members are left out
// rather than written as null.
TEST(ObsStatus, WritesMembersInOrderWithOptionalOnesOnlyWhenSet) {
  auto off = new_obs_state(ObsMode::Off, std::nullopt, 4455, std::nullopt, false);
  EXPECT_EQ(obs_status_json(obs_status(*off->state)),
            R"({"mode":"off","connected":false,"authenticated":false,"port":4455,"scene":"Logo",)"
            R"("scenes":["Logo","Sång","Bibel","Media","Custom","Predikan","Lower Thirds"],"follow_scenes":true,)"
            R"("lower_third":false,"hint":"Starta med --obs demo (utan OBS) eller --obs 127.0.0.1 för live websocket. )"
            R"(NDI Lower Thirds sänds med transparent BGRA; NDI Screen Capture behövs inte."})");

  auto demo = new_obs_state(ObsMode::Demo, "demo", 4455, std::nullopt, true);
  // Both arguments carry spaces that must be gone from the status. Demo mode finishes the set-up
  // within the call, so the returned status already shows it and no client thread is needed.
  auto configured = configure_obs_lower_thirds(*demo->state, " http://h/overlay/lower-third ", " zintrax ");
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_EQ(obs_status_json(*configured),
            R"({"mode":"demo","connected":true,"authenticated":true,"host":"demo","port":4455,"scene":"Logo",)"
            R"("scenes":["Logo","Sång","Bibel","Media","Custom","Predikan","Lower Thirds"],"follow_scenes":true,)"
            R"("lower_third":true,"lower_third_url":"http://h/overlay/lower-third","ndi_source":"zintrax",)"
            R"("hint":"Demo: OBS följer scener. Lower Thirds är Browser Source mot /overlay/lower-third och NDI med )"
            R"(transparent bakgrund (ersätter NDI Screen Capture)."})");
}

// One state is taken through the steps in turn and each builds on the last: `connected` stays set
// when `lower_third` is raised, so the third text differs from the second by that flag alone.
TEST(ObsStatus, HintFollowsModeAndConnectionUnlessOneIsStored) {
  auto live = new_obs_state(ObsMode::Live, "127.0.0.1", 4460, std::nullopt, false);
  auto& state = *live->state;
  EXPECT_EQ(obs_status(state).hint,
            "Söker OBS på websocket 127.0.0.1:4460. Starta OBS, slå på WebSocket Server (Tools). Lösenord: "
            "ZINTRA_OBS_PASSWORD.");
  {
    std::lock_guard lock(state.mutex);
    state.connected = true;
  }
  EXPECT_EQ(obs_status(state).hint,
            "OBS kopplad på 127.0.0.1:4460. Scener följer slides. Konfigurera Lower Thirds för text med transparent "
            "bakgrund.");
  {
    std::lock_guard lock(state.mutex);
    state.lower_third = true;
  }
  EXPECT_EQ(obs_status(state).hint,
            "OBS kopplad. Lower Thirds ligger som Browser Source (transparent CSS) och som NDI-källa med alpha — NDI "
            "Screen Capture behövs inte.");
  {
    std::lock_guard lock(state.mutex);
    state.hint = "";
  }
  EXPECT_TRUE(obs_status(state).hint.starts_with("OBS kopplad."));
  {
    std::lock_guard lock(state.mutex);
    // A stored text wins over the one worked out from the flags, although the state is still
    // connected with its lower third set up.
    state.hint = "egen text";
  }
  EXPECT_EQ(obs_status(state).hint, "egen text");

  // The hints name the address OBS is looked for at, an IPv6 host in brackets.
  for (const auto& [host, port, named] : {std::tuple{"192.168.1.20", 4456, "192.168.1.20:4456"},
                                          std::tuple{"obs.local", 4455, "obs.local:4455"},
                                          std::tuple{"fe80::1", 4457, "[fe80::1]:4457"}}) {
    // The port in the tuple is deduced as int, hence the narrowing to the parameter's 16 bits.
    auto elsewhere = new_obs_state(ObsMode::Live, host, static_cast<std::uint16_t>(port), std::nullopt, false);
    EXPECT_TRUE(obs_status(*elsewhere->state).hint.starts_with(std::string("Söker OBS på websocket ") + named + "."))
        << named;
    {
      std::lock_guard lock(elsewhere->state->mutex);
      elsewhere->state->connected = true;
    }
    EXPECT_TRUE(obs_status(*elsewhere->state).hint.starts_with(std::string("OBS kopplad på ") + named + ".")) << named;
  }

  auto demo = new_obs_state(ObsMode::Demo, "demo", 4455, std::nullopt, true);
  EXPECT_EQ(obs_status(*demo->state).hint,
            "Demo utan OBS. I kyrkan: Tools → WebSocket Server på port 4455, sedan --obs 127.0.0.1. Lower Thirds: "
            "transparent NDI + Browser Source.");
}

// Every hint is true while it is shown: none says scenes follow the slides while they do not.
TEST(ObsStatus, NoHintSaysScenesFollowWhileTheyDoNot) {
  // Two modes, two lower-third settings and two follow settings make eight cases, each on a fresh
  // handle so that no flag carries over from the last.
  for (const auto mode : {ObsMode::Live, ObsMode::Demo}) {
    for (const bool lower_third : {false, true}) {
      for (const bool follow : {true, false}) {
        auto handle = new_obs_state(mode, "127.0.0.1", 4455, std::nullopt, true);
        auto& state = *handle->state;
        {
          std::lock_guard lock(state.mutex);
          state.lower_third = lower_third;
          state.follow_scenes = follow;
        }
        const auto hint = obs_status(state).hint;
        SCOPED_TRACE(hint);
        const bool says_not = hint.find("följer inte") != std::string::npos;
        // Live mode words it as "följer slides", demo mode as "OBS följer scener". A hint that
        // speaks of following in neither way passes both checks below; a new wording for it has to
        // be added here, or this test will not notice it.
        const bool says_following = (hint.find("följer slides") != std::string::npos && !says_not) ||
                                    hint.find("OBS följer scener") != std::string::npos;
        EXPECT_FALSE(!follow && says_following);
        EXPECT_FALSE(follow && says_not);
      }
    }
  }
  auto live = new_obs_state(ObsMode::Live, "127.0.0.1", 4455, std::nullopt, true);
  {
    std::lock_guard lock(live->state->mutex);
    live->state->follow_scenes = false;
  }
  EXPECT_EQ(obs_status(*live->state).hint,
            "OBS kopplad på 127.0.0.1:4455. Scener följer inte slides. Konfigurera Lower Thirds för text med "
            "transparent bakgrund.");
}

// "OBS came back on Y, not X" is said while OBS shows Y: once OBS shows another scene (its
// operator's, the followed slides', or X), it is over, and it never names a scene OBS did not come
// back on.
TEST(ObsStatus, TheCameBackHintLastsWhileOBSShowsTheSceneItCameBackOn) {
  const char* const came_back =
      "OBS kom tillbaka på scenen «Sång», inte «Predikan» som valts — välj scenen igen om den ska visas";
  for (const char* next : {"Logo", "Predikan"}) {
    SCOPED_TRACE(next);
    auto handle = new_obs_state(ObsMode::Live, "127.0.0.1", 4455, std::nullopt, true);
    auto& state = *handle->state;
    {
      std::lock_guard lock(state.mutex);
      // Set by hand to what holds after OBS came back on the wrong scene: it shows "Sång", which
      // is also `lost_on`, while "Predikan" was asked for. With following off,
      // record_program_scene also moves the state's own scene.
      state.follow_scenes = false;
      state.program_scene = "Sång";
      state.lost_scene = "Predikan";
      state.lost_on = "Sång";
    }
    EXPECT_EQ(obs_status(state).hint, came_back);
    {
      std::lock_guard lock(state.mutex);
      record_program_scene(state, "Sång");  // read again: still so
    }
    EXPECT_EQ(obs_status(state).hint, came_back);
    {
      std::lock_guard lock(state.mutex);
      record_program_scene(state, next);
    }
    EXPECT_EQ(obs_status(state).hint.find("kom tillbaka"), std::string::npos) << obs_status(state).hint;
  }
}

TEST(ObsScenes, OperatorAndFollowerChangesQueueOnlyWhileLiveAndConnected) {
  auto live = new_obs_state(ObsMode::Live, "127.0.0.1", 4455, std::nullopt, false);
  auto& state = *live->state;
  EXPECT_EQ(set_obs_scene(state, "  Bibel ").scene, "Bibel");
  // A name of spaces alone is trimmed to nothing and leaves the scene as it was.
  EXPECT_EQ(set_obs_scene(state, "   ").scene, "Bibel");
  EXPECT_TRUE(state.commands.empty());  // not connected
  {
    std::lock_guard lock(state.mutex);
    state.connected = true;
  }
  const auto status = set_obs_scene(state, "Ny scen");
  EXPECT_EQ(std::count(status.scenes.begin(), status.scenes.end(), "Ny scen"), 1);
  // Asking again for the scene already set still queues a job, unlike a followed scene further
  // down, but adds no second entry to the list: seven default scenes and "Ny scen" make eight,
  // with two jobs waiting.
  set_obs_scene(state, "Ny scen");
  EXPECT_EQ(obs_status(state).scenes.size(), 8u);
  ASSERT_EQ(state.commands.size(), 2u);
  EXPECT_EQ(std::get<SetScene>(state.commands.front()).name, "Ny scen");

  state.commands.clear();
  follow_presenter_scene(state, "Ny scen");  // the current scene: nothing
  EXPECT_TRUE(state.commands.empty());
  follow_presenter_scene(state, "Sång");
  EXPECT_EQ(state.commands.size(), 1u);
  EXPECT_EQ(obs_status(state).scene, "Sång");
  state.follow_scenes = false;
  // With following off, neither the scene nor the queue moves; the one job counted is the one for
  // "Sång" from before.
  follow_presenter_scene(state, "Media");
  EXPECT_EQ(state.commands.size(), 1u);
  EXPECT_EQ(obs_status(state).scene, "Sång");

  auto demo = new_obs_state(ObsMode::Demo, "demo", 4455, std::nullopt, true);
  // Demo mode counts as connected, yet nothing is queued: the mode decides as well as the flag.
  set_obs_scene(*demo->state, "Media");
  EXPECT_TRUE(demo->state->commands.empty());
}

TEST(ObsLowerThirds, ConfigureRefusesWithoutUrlAndInOffMode) {
  auto off = new_obs_state(ObsMode::Off, std::nullopt, 4455, std::nullopt, false);
  // The missing URL is reported before the mode is looked at, so even off mode answers with the
  // URL error here.
  auto missing = configure_obs_lower_thirds(*off->state, "  ", "n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "saknar URL till /overlay/lower-third");
  auto refused = configure_obs_lower_thirds(*off->state, "http://h/x", "n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "OBS är av — starta med --obs demo eller --obs 127.0.0.1");
}

TEST(ObsLowerThirds, DemoConfigureClearsTheHintAndAddsTheScene) {
  auto demo = new_obs_state(ObsMode::Demo, "demo", 4455, std::nullopt, true);
  {
    std::lock_guard lock(demo->state->mutex);
    demo->state->hint = "gammalt fel";
    // Cut down to one scene because the default list already holds "Lower Thirds", which would
    // hide whether the set-up adds it.
    demo->state->scenes = {"Logo"};
  }
  auto status = configure_obs_lower_thirds(*demo->state, "http://h/overlay/lower-third", "");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->lower_third);
  EXPECT_EQ(status->ndi_source, "");
  EXPECT_EQ(status->scenes, (std::vector<std::string>{"Logo", "Lower Thirds"}));
  EXPECT_TRUE(status->hint.starts_with("Demo: OBS följer scener."));
}

TEST(ObsStartUp, ChoosesTheModeFromTheValue) {
  const Environment none;
  struct Case {
    std::optional<std::string> value;
    ObsMode mode;
    std::optional<std::string> host;
  } cases[] = {
      {std::nullopt, ObsMode::Off, std::nullopt}, {"  ", ObsMode::Off, std::nullopt},
      {"off", ObsMode::Off, std::nullopt},        {"nej", ObsMode::Off, std::nullopt},
      {" demo ", ObsMode::Demo, "demo"},          {"mock", ObsMode::Demo, "demo"},
  };
  // Demo mode counts as connected and authenticated from the start, without any session. The value
  // is trimmed before it is compared, as " demo " shows, and "mock" gets the host "demo" too.
  for (const auto& c : cases) {
    auto handle = start_obs(c.value, none);
    const auto status = obs_status(*handle->state);
    EXPECT_EQ(status.mode, c.mode) << c.value.value_or("(none)");
    EXPECT_EQ(status.host, c.host);
    EXPECT_EQ(status.connected, c.mode == ObsMode::Demo);
    EXPECT_EQ(status.authenticated, c.mode == ObsMode::Demo);
  }
}

TEST(ObsStartUp, AnyOtherValueIsALiveHostWithThePasswordFromTheEnvironment) {
  ObsSessionTimes quick;
  quick.pause = std::chrono::milliseconds(20);
  // The words for off mode are matched by case, so "OFF" is taken as a host name and starts live
  // mode.
  auto off_caps = start_obs(std::string("OFF"), Environment{{"ZINTRA_OBS_PASSWORD", ""}}, quick);
  {
    // A worker runs beside the test here, so the fields are read under the mutex.
    std::lock_guard lock(off_caps->state->mutex);
    EXPECT_EQ(off_caps->state->mode, ObsMode::Live);
    EXPECT_EQ(off_caps->state->host, "OFF");
    EXPECT_EQ(off_caps->state->port, 4455);
    EXPECT_EQ(off_caps->state->password, std::nullopt);
    EXPECT_TRUE(off_caps->state->worker);
  }
  auto with_password = start_obs(std::string("127.0.0.1:1"), Environment{{"ZINTRA_OBS_PASSWORD", " hemligt "}}, quick);
  // Declared after the handle and therefore released before it: letting go of the handle requests
  // the stop under this same mutex and would block if the test still held it.
  std::lock_guard lock(with_password->state->mutex);
  // The password keeps its spaces, unlike the mode value, since they may belong to it.
  EXPECT_EQ(with_password->state->password, " hemligt ");
  EXPECT_EQ(with_password->state->port, 1);
}

TEST(ObsHandle, ReleasingTheHandleStopsTheWorkers) {
  auto handle = new_obs_state(ObsMode::Live, "127.0.0.1", 4455, std::nullopt, false);
  auto stop = handle->stop;
  // This second owner keeps the state alive past the handle, which shows that the stop comes from
  // releasing the handle and not from the state's end. The copied token sees the request too, as
  // copies share one stop.
  auto state = handle->state;
  EXPECT_FALSE(stop.stop_requested());
  handle.reset();
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_EQ(state->stop, stop);
}

}  // namespace
}  // namespace zx::obs
