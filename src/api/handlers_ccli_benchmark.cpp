// POST "/api/next" while a CCLI report waits on a report server that never answers: the steering
// must not feel the waiting submission (p50 and p99 of the whole request through the dispatcher,
// in ms). The same with no submission waiting, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "api/dispatcher.h"
#include "api/handlers_ccli.h"
#include "api/load_scenario.h"
#include "core/testing/http_client_peer.h"

namespace zx::api {
namespace {

using Clock = std::chrono::steady_clock;

LoadScenario& ccli_scenario() {
  static auto made = make_load_scenario();
  return *made;
}

void BM_NextWhileASubmissionWaits(benchmark::State& state) {
  auto& s = ccli_scenario();
  const bool waiting = state.range(0) != 0;
  zx::testing::LoopbackHttpPeer silent(std::nullopt);
  auto store = s.context.ccli.copy();
  (void)songs::save_ccli_settings(*store, songs::CcliSettings{"1234567", "Församlingen", silent.url("/rapport")});
  std::atomic<bool> stop{false};
  std::thread submitter;
  if (waiting) {
    submitter = std::thread([&] {
      while (!stop) benchmark::DoNotOptimize(handle_ccli_submit(store, std::chrono::milliseconds(1000)));
    });
    // Let the first submission reach the silent server.
    while (silent.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const ServerState server{s.presenter, std::nullopt, s.context};
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = handle_request(server, http::ApiRequest{"POST", "/api/next", "", std::nullopt, std::nullopt});
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (reply.status != 200) state.SkipWithError("POST /api/next failed");
    benchmark::DoNotOptimize(reply);
  }
  stop = true;
  if (submitter.joinable()) submitter.join();
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  }
}
BENCHMARK(BM_NextWhileASubmissionWaits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zx::api
