// OBS's scene follower is woken by the presenter's change itself, whoever makes it: every row of
// the route table that changes the live slide, and a hold of the presenter such as the console's,
// wake it before the change's answer is back. The server here has no OBS of its own (the
// dispatcher has none to wake): the follower runs on the same presenter, against the OBS peer,
// which then shows the followed scene.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/route_table.h"
#include "api/test_fixture.h"
#include "core/environment.h"
#include "core/testing/deadline.h"
#include "obs/obs_session.h"
#include "obs/obs_state.h"
#include "obs/testing/obs_test_peer.h"
#include "presenter/snapshot.h"

namespace zx::api {
namespace {

using namespace std::chrono_literals;
using obs::testing::ObsTestPeer;
using testing::ask;
using testing::LiveFixture;
using testing::song_slide;
using testing::text_slide;

struct ObsFollow : ::testing::Test {
  LiveFixture f;
  ObsTestPeer peer{{.scenes = {"Logo", "Sång", "Bibel", "Media", "Custom"}, .current_scene = "Logo"}};
  std::shared_ptr<obs::ObsHandle> obs;
  std::uint16_t port = 0;

  void SetUp() override {
    f.set_running_order({song_slide("Psalm", {"v1"}), text_slide("Bön", {"Amen"}), song_slide("Slut", {"v2"})});
    obs = obs::start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{});
    obs::start_obs_threads(*obs, f.presenter);
    port = f.start();
    // The follower begins to watch the presenter when its thread has started: wait for that, so a
    // step made before it is not taken for a change that woke nothing.
    ASSERT_TRUE(zx::testing::wait_until(
        [&] {
          const auto turn = follow_turn();
          { auto p = f.presenter.lock(); }
          return follow_turn() > turn;
        },
        20s));
  }

  std::uint64_t follow_turn() const {
    std::lock_guard lock(obs->state->mutex);
    return obs->state->follow_turn;
  }
  std::pair<std::size_t, bool> live_slide() {
    const auto p = f.presenter.read();
    return {p->position, p->blank};
  }
  // OBS shows the scene of the live slide now.
  bool obs_follows() {
    const std::string scene(presenter::presenter_obs_scene(*f.presenter.read()));
    return zx::testing::wait_until([&] { return peer.current_scene() == scene; }, 20s);
  }
};

TEST_F(ObsFollow, EveryRouteThatChangesTheLiveSlideWakesTheFollowerBeforeItAnswers) {
  std::set<std::string> stepped;
  for (const auto& route : route_table()) {
    if (!route.changes_state || route.match != Match::Exact) continue;
    std::vector<std::string> methods;
    if (static_cast<int>(route.methods) & static_cast<int>(Methods::Get)) methods.push_back("GET");
    if (static_cast<int>(route.methods) & static_cast<int>(Methods::Post)) methods.push_back("POST");
    if (static_cast<int>(route.methods) & static_cast<int>(Methods::Put)) methods.push_back("PUT");
    const bool upload = route.body == BodyKind::Upload || route.body == BodyKind::UploadNoName;
    std::optional<std::string_view> body;
    if (route.body != BodyKind::None) body = upload ? std::string_view("data") : std::string_view("{}");
    for (const auto& method : methods) {
      // The row as it comes, and with a slide number for the rows that take one.
      for (const std::string& target : {std::string(route.path), std::string(route.path) + "?n=3"}) {
        SCOPED_TRACE(method + " " + target);
        {
          // The middle slide, shown: a step anywhere changes what the follower looks at.
          auto p = f.presenter.lock();
          p->position = 1;
          p->blank = false;
        }
        ASSERT_TRUE(obs_follows());
        const auto before = live_slide();
        const auto turn = follow_turn();
        ask(port, method, target, {{"Authorization", "Bearer " + std::string(LiveFixture::kToken)}}, body);
        if (live_slide() == before) continue;
        stepped.insert(method + " " + std::string(route.path));
        EXPECT_GT(follow_turn(), turn) << "the follower was not woken before the answer";
        EXPECT_TRUE(obs_follows()) << peer.current_scene().value_or("");
      }
    }
  }
  // The operator's steps are among the rows found.
  for (const char* step : {"POST /api/next", "POST /api/prev", "POST /api/goto", "POST /api/blank"}) {
    EXPECT_TRUE(stepped.contains(step)) << step;
  }
}

// The console steps through the running order by holding the presenter, with no request at all.
TEST_F(ObsFollow, AChangeMadeByHoldingThePresenterWakesTheFollowerAtOnce) {
  const struct {
    const char* name;
    std::size_t position;
    bool blank;
  } steps[] = {{"the first song", 0, false}, {"blank", 0, true}, {"the prayer", 1, false}, {"the last song", 2, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto turn = follow_turn();
    {
      auto p = f.presenter.lock();
      p->position = step.position;
      p->blank = step.blank;
    }
    EXPECT_GT(follow_turn(), turn);
    EXPECT_TRUE(obs_follows()) << peer.current_scene().value_or("");
  }
}

}  // namespace
}  // namespace zx::api
