// The state view under the presenter lock: every page polls it every 400 ms and every output
// thread waits for the same lock, so what matters is how long one view holds the lock (p50 and
// p99 over the run, in microseconds), alone and while eight threads take views at the same time.
// The whole view (library lookup, usage log, credits) is measured beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "api/load_scenario.h"
#include "api/state_view.h"
#include "presenter/navigation.h"

namespace zx::api {
namespace {

using Clock = std::chrono::steady_clock;

LoadScenario& credits_scenario() {
  static auto made = make_load_scenario();
  return *made;
}

void credits_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
}

// Exactly what presenter_view holds the lock for: the live song's facts and the snapshot.
void hold_once(const SharedPresenter& presenter, std::vector<double>& micros) {
  auto p = presenter.lock();
  const auto start = Clock::now();
  benchmark::DoNotOptimize(p->slides[p->position].title);
  auto snapshot = presenter::presenter_snapshot(*p);
  const auto end = Clock::now();
  benchmark::DoNotOptimize(snapshot);
  micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
}

void BM_ViewLockHold(benchmark::State& state) {
  auto& s = credits_scenario();
  const auto load_threads = static_cast<int>(state.range(0));
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int i = 0; i < load_threads; ++i) {
    load.emplace_back([&] {
      while (!stop) benchmark::DoNotOptimize(presenter_view(s.presenter, s.context));
    });
  }
  std::vector<double> micros;
  for (auto _ : state) {
    hold_once(s.presenter, micros);
    auto p = s.presenter.lock();  // steer as POST "/api/next" does, round and round
    if (p->position + 1 == p->slides.size()) {
      presenter::goto_slide(*p, 1);
    } else {
      presenter::next_slide(*p);
    }
  }
  stop = true;
  for (auto& t : load) t.join();
  credits_percentiles(state, micros);
}
BENCHMARK(BM_ViewLockHold)->Arg(0)->Arg(8)->UseRealTime();

void BM_PresenterView(benchmark::State& state) {
  auto& s = credits_scenario();
  presenter::goto_slide(*s.presenter.lock(), 1);  // a live library song
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(presenter_view(s.presenter, s.context));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  credits_percentiles(state, micros);
}
BENCHMARK(BM_PresenterView);

}  // namespace
}  // namespace zx::api
