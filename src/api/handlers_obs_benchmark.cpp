// OBS control against the obs-websocket peer on loopback, with the real waits (the scene
// follower woken by the program's requests, else every 250 ms; the client woken by a queued job):
// - a presenter scene change until the peer has it as its program scene
//   ("SetCurrentProgramScene"), ZX_BENCH_OBS_CHANGES changes (default 5, so that ctest's brief
//   run stays short);
// - POST "/api/next" through the whole server until SetCurrentProgramScene arrives at the peer,
//   ZX_BENCH_OBS_NEXTS changes (default 10);
// - POST "/api/obs/configure" in live mode through the whole server, ZX_BENCH_OBS_CONFIGURES
//   requests (default 3).
// Reports p50, p99 and the longest in milliseconds.
//
//   ZX_BENCH_OBS_CHANGES=200 ZX_BENCH_OBS_CONFIGURES=50 build/src/api/zx_api_benchmark
//     --benchmark_filter=Obs       (one command line)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/loopback_server.h"
#include "bibles/module.h"
#include "http/server.h"
#include "http/testing/test_client.h"
#include "obs/obs_session.h"
#include "obs/testing/obs_test_peer.h"
#include "songs/ccli.h"
#include "songs/library.h"

namespace zx::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int count_from(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  if (!text) return fallback;
  const int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

void report(benchmark::State& run, std::vector<double> millis) {
  if (millis.empty()) return;
  std::sort(millis.begin(), millis.end());
  run.counters["n"] = static_cast<double>(millis.size());
  run.counters["p50_ms"] = millis[millis.size() / 2];
  run.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
  run.counters["max_ms"] = millis.back();
}

presenter::Presenter one_song() {
  auto p = presenter::new_presenter("Högmässa");
  model::Slide slide;
  slide.kind = model::ServiceItemKind::Songs;
  slide.title = "Psalm";
  slide.body = {"rad ett"};
  p.slides.push_back(std::move(slide));
  p.slide_items.push_back("item-1");
  p.translations.resize(1);
  p.clips.resize(1);
  return p;
}

// An OBS that knows both scenes the presenter changes between.
obs::testing::ObsPeerOptions peer_options() { return {.scenes = {"Logo", "Sång"}, .current_scene = "Logo"}; }

// None when the client has not connected within 10 s.
std::shared_ptr<obs::ObsHandle> live_obs(const obs::testing::ObsTestPeer& peer) {
  auto handle = obs::start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{});
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    if (obs::obs_status(*handle->state).connected) return handle;
    std::this_thread::sleep_for(1ms);
  }
  return nullptr;
}

// False when the peer has not got the scene within 10 s.
bool wait_for_scene(const obs::testing::ObsTestPeer& peer, std::string_view scene) {
  const auto deadline = Clock::now() + 10s;
  while (peer.current_scene() != scene) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void BM_ObsSceneChangeReachesObs(benchmark::State& run) {
  const int changes = count_from("ZX_BENCH_OBS_CHANGES", 5);
  obs::testing::ObsTestPeer peer(peer_options());
  auto handle = live_obs(peer);
  if (!handle) {
    run.SkipWithError("OBS client did not connect");
    return;
  }
  const SharedPresenter shared(one_song());
  obs::start_obs_threads(*handle, shared);
  if (!wait_for_scene(peer, "Sång")) {
    run.SkipWithError("the first scene did not arrive");
    return;
  }
  std::vector<double> millis;
  for (auto _ : run) {
    for (int i = 0; i < changes; ++i) {
      bool blank = false;
      const auto t0 = Clock::now();
      {
        auto p = shared.lock();
        p->blank = !p->blank;
        blank = p->blank;
      }
      if (!wait_for_scene(peer, blank ? "Logo" : "Sång")) {
        run.SkipWithError("a scene change did not arrive");
        break;
      }
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      // A change lands at any point of the follower's period, as an operator's does.
      std::this_thread::sleep_for(std::chrono::milliseconds(37 * (i % 7)));
    }
  }
  report(run, std::move(millis));
}
BENCHMARK(BM_ObsSceneChangeReachesObs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Our share of a followed scene change: from POST "/api/next" (or "/api/prev") sent to the
// server until "SetCurrentProgramScene" has arrived at OBS (the peer's arrival time, so the
// peer's own answer and its event are not counted), over ZX_BENCH_OBS_NEXTS changes (default 10)
// between a song and a bible slide.
void BM_ObsNextReachesObsOnTheWire(benchmark::State& run) {
  const int changes = count_from("ZX_BENCH_OBS_NEXTS", 10);
  obs::testing::ObsTestPeer peer({.scenes = {"Logo", "Sång", "Bibel"}, .current_scene = "Logo"});
  auto handle = live_obs(peer);
  if (!handle) {
    run.SkipWithError("OBS client did not connect");
    return;
  }
  auto order = one_song();
  model::Slide verse;
  verse.kind = model::ServiceItemKind::Bibles;
  verse.title = "Joh 3:16";
  verse.body = {"Ty så älskade Gud världen"};
  order.slides.push_back(std::move(verse));
  order.slide_items.push_back("item-2");
  order.translations.resize(2);
  order.clips.resize(2);
  const SharedPresenter shared(std::move(order));
  obs::start_obs_threads(*handle, shared);
  if (!wait_for_scene(peer, "Sång")) {
    run.SkipWithError("the first scene did not arrive");
    return;
  }
  auto context = with_obs(build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt), std::move(handle));
  auto state = std::make_shared<ServerState>(ServerState{shared, std::nullopt, context});
  auto server = start_loopback_server(state);
  if (!server) {
    run.SkipWithError(server.error().c_str());
    return;
  }
  http::testing::RawClient client(server->ports().front());
  std::vector<double> millis;
  for (auto _ : run) {
    for (int i = 0; i < changes; ++i) {
      const bool forward = i % 2 == 0;
      const auto scene = forward ? "Bibel" : "Sång";
      const auto asked = peer.requests().size();
      const auto t0 = Clock::now();
      client.send(http::testing::raw_request("POST", forward ? "/api/next" : "/api/prev", {}, std::string_view()));
      auto reply = client.read_reply();
      if (!reply || reply->status != 200 || !wait_for_scene(peer, scene)) {
        run.SkipWithError("a slide change did not reach OBS");
        break;
      }
      const auto requests = peer.requests();
      const auto set = std::find_if(requests.begin() + static_cast<long>(asked), requests.end(), [](const auto& r) {
        return r.type == "SetCurrentProgramScene";
      });
      if (set == requests.end()) {
        run.SkipWithError("no SetCurrentProgramScene");
        break;
      }
      millis.push_back(std::chrono::duration<double, std::milli>(set->at - t0).count());
      // A change lands at any point of the client's wait, as an operator's does.
      std::this_thread::sleep_for(std::chrono::milliseconds(37 * (i % 7)));
    }
  }
  report(run, std::move(millis));
  server->stop();
}
BENCHMARK(BM_ObsNextReachesObsOnTheWire)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ObsConfigureInLiveMode(benchmark::State& run) {
  const int requests = count_from("ZX_BENCH_OBS_CONFIGURES", 3);
  obs::testing::ObsTestPeer peer(peer_options());
  auto handle = live_obs(peer);
  if (!handle) {
    run.SkipWithError("OBS client did not connect");
    return;
  }
  auto context = build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt);
  context = with_obs(std::move(context), std::move(handle));
  auto state = std::make_shared<ServerState>(
      ServerState{SharedPresenter(presenter::new_presenter("Högmässa")), std::nullopt, context});
  auto server = start_loopback_server(state);
  if (!server) {
    run.SkipWithError(server.error().c_str());
    return;
  }
  http::testing::RawClient client(server->ports().front());
  const auto request = http::testing::raw_request("POST", "/api/obs/configure", {}, std::string_view("{}"));
  std::vector<double> millis;
  for (auto _ : run) {
    for (int i = 0; i < requests; ++i) {
      const auto t0 = Clock::now();
      client.send(request);
      auto reply = client.read_reply();
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!reply || reply->status != 200) {
        run.SkipWithError(reply ? reply->body.c_str() : "no reply");
        break;
      }
    }
  }
  report(run, std::move(millis));
  server->stop();
}
BENCHMARK(BM_ObsConfigureInLiveMode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace zx::api
