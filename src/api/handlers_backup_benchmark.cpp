// A restore of a busy church's data into the running program: 20,000 songs and three bibles of
// 31,000 verses. Pages poll the state view through the store gate meanwhile; what they feel is
// the time the gate stays closed. Reported per run: the whole restore, the longest wait at the
// gate (the gated part) and the state view's p99 and maximum during the restores, in ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "api/data_folder_backup.h"
#include "api/load_scenario.h"
#include "api/state_view.h"
#include "bibles/module_file.h"
#include "services/backup.h"

namespace zx::api {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kBibles = 3;
constexpr int kVerses = 31'000;

struct RestoreScenario {
  std::unique_ptr<LoadScenario> load;
  std::string archive;
};

RestoreScenario& restore_scenario() {
  static RestoreScenario made = [] {
    RestoreScenario s;
    s.load = make_load_scenario();
    const fs::path data = *configured_data_folder(s.load->context);
    fs::create_directories(data / "bibles");
    for (int b = 0; b < kBibles; ++b) {
      bibles::BibleModule module;
      module.id = "bibel" + std::to_string(b);
      module.name = "Bibel " + std::to_string(b);
      module.verses.reserve(kVerses);
      for (int v = 0; v < kVerses; ++v) {
        module.verses.push_back(bibles::StoredVerse{"john", static_cast<std::uint16_t>(v / 100 + 1),
                                                    static_cast<std::uint16_t>(v % 100 + 1),
                                                    "Ty så älskade Gud världen att han gav sin enfödde son"});
      }
      (void)bibles::write_bible_module(module, data / "bibles" / (module.id + ".json"));
    }
    auto sources = services::backup_sources_of(data);
    auto archive = services::write_backup(sources);
    if (archive) s.archive = std::move(*archive);
    return s;
  }();
  return made;
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void BM_RestoreWhilePagesPoll(benchmark::State& state) {
  auto& s = restore_scenario();
  if (!s.load || s.archive.empty()) {
    state.SkipWithError("the scenario could not be made");
    return;
  }
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<double> views;
  double gate_wait_max = 0;
  std::thread probe([&] {
    while (!stop) {
      const auto start = Clock::now();
      double waited = 0;
      {
        auto pass = s.load->context.gate->pass();
        waited = ms_since(start);
        benchmark::DoNotOptimize(state_response(s.load->presenter, s.load->context));
      }
      const double took = ms_since(start);
      std::lock_guard lock(mutex);
      views.push_back(took);
      gate_wait_max = std::max(gate_wait_max, waited);
    }
  });
  std::vector<double> restores;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto report = handle_backup_restore(s.load->context, s.archive);
    restores.push_back(ms_since(start));
    if (!report) state.SkipWithError(report.error().c_str());
  }
  stop = true;
  probe.join();
  std::sort(views.begin(), views.end());
  if (!views.empty()) {
    state.counters["state_p99_ms"] = views[views.size() * 99 / 100];
    state.counters["state_max_ms"] = views.back();
  }
  state.counters["gate_closed_max_ms"] = gate_wait_max;
  if (!restores.empty()) state.counters["restore_ms"] = *std::max_element(restores.begin(), restores.end());
}
BENCHMARK(BM_RestoreWhilePagesPoll)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zx::api
