// record_song_use on the live poll path: a log of 10,000 events, a song that is already logged;
// and the writing of that log.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/testing/temp_data_dir.h"
#include "songs/ccli.h"

namespace zx::songs {
namespace {

constexpr std::int64_t kFirstDay = 1600000000;

// 10,000 events over many days and services: the log a year of use leaves.
std::vector<UsageEvent> year_of_events() {
  std::vector<UsageEvent> events;
  for (int i = 0; i < 10000; ++i) {
    UsageEvent e;
    e.unix = static_cast<std::uint64_t>(kFirstDay + (i / 20) * 86400);
    e.date = "2020-" + std::to_string(1 + (i / 600) % 12) + "-" + std::to_string(1 + (i / 20) % 28);
    e.service = i % 2 ? "Högmässa" : "Kvällsgudstjänst";
    e.title = "Sång nummer " + std::to_string(i);
    e.authors = "Författare " + std::to_string(i % 97);
    if (i % 3) e.ccli = std::to_string(1000000 + i);
    events.push_back(std::move(e));
  }
  return events;
}

void BM_RecordLoggedSong(benchmark::State& state) {
  testing::TempDataDir dir;
  dir.write("ccli-usage.json", usage_file_to_json({year_of_events()}));
  std::int64_t now = kFirstDay + 400 * 86400;
  auto store = open_ccli_store(dir.path(), [&now] { return now; });
  const SongUse use{"Högmässa", "Helig, helig, helig", "Reginald Heber, John B. Dykes", "Fri", std::nullopt};
  (void)record_song_use(*store, use);  // logged once; every later call finds it
  for (auto _ : state) {
    auto logged = record_song_use(*store, use);
    if (!logged || *logged) state.SkipWithError("the use was logged again");
  }
}
BENCHMARK(BM_RecordLoggedSong)->Unit(benchmark::kMicrosecond);

// The text of that log, as every newly logged song writes it whole.
void BM_WriteUsageFile(benchmark::State& state) {
  const UsageFile log{year_of_events()};
  for (auto _ : state) benchmark::DoNotOptimize(usage_file_to_json(log));
}
BENCHMARK(BM_WriteUsageFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::songs
