// A whole demo session at speed 60 (one second of paced audio, both threads, the demo
// translations), and the status call the operator pages poll while a session runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "captions/live_control.h"

namespace {

using namespace zx::captions;
using Clock = std::chrono::steady_clock;

std::shared_ptr<LiveTranslationControl> bare_control() {
  return new_live_control(zx::http::new_operator_auth("t", false),
                          std::make_shared<DefaultEngineFactory>(std::nullopt, std::nullopt), std::nullopt,
                          std::nullopt);
}

// From the start to the status call that finds the session ended by itself.
void BM_DemoSessionAtSpeed60(benchmark::State& state) {
  for (auto _ : state) {
    auto control = bare_control();
    const auto started = Clock::now();
    if (!start_session(*control, {std::nullopt, std::nullopt, 60.0, std::nullopt})) {
      state.SkipWithError("start failed");
      break;
    }
    while (live_status(*control).state != "stopped") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    state.counters["segments"] = static_cast<double>(control->bus->latest_event_id());
  }
}
BENCHMARK(BM_DemoSessionAtSpeed60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// live_status while a demo session runs at speed 1, each call timed on its own.
void BM_LiveStatusDuringSession(benchmark::State& state) {
  auto control = bare_control();
  if (!start_session(*control, {std::nullopt, std::nullopt, 1.0, std::nullopt})) {
    state.SkipWithError("start failed");
    return;
  }
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto status = live_status(*control);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(status);
  }
  (void)stop_session(*control);
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_LiveStatusDuringSession)->Unit(benchmark::kMicrosecond);

}  // namespace
