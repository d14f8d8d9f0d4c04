// The review import: 2,000 confirmed rows into a glossary of about 200 KB, and a sheet of a
// million rows against a full glossary of 250,000 entries (under the 16 MiB file cap). Every row
// edits its lines, each edit is checked, and the file is written once at the end; the work grows
// with the rows and the file, not with their product. The large run reports the growth of the
// peak resident memory (Linux: VmHWM, lowered before the run). On a machine at load 30 on 8 cores:
// a million rows against 250,000 entries 5.1 s, +418 MiB (before: not done after 900 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/testing/temp_data_dir.h"
#include "translation/glossary_review.h"

namespace zx::translation {
namespace {

struct Fixture {
  std::string glossary;
  std::string csv;
};

// 2,000 unverified entries with comments (about 200 KB) and a sheet confirming each, every
// fourth with a new rendering.
Fixture make_fixture() {
  Fixture f;
  f.glossary = "lang = \"fa\"  # persiska, granskas\n\n";
  f.csv = "\xEF\xBB\xBFspråk,källterm,målterm,kommentar,bekräftad\r\n";
  for (int i = 0; i < 2000; ++i) {
    const std::string source = "predikans term " + std::to_string(i);
    const std::string target = "واژه " + std::to_string(i);
    f.glossary += "[[term]]\nsource = \"" + source + "\"\n";
    f.glossary += "target = \"" + target + "\"  # förslag\n";
    f.glossary += "verified = false  # granskas\n\n";
    f.csv += "fa," + source + "," + (i % 4 == 0 ? "ny " + target : std::string()) + ",,ja\r\n";
  }
  return f;
}

void BM_ImportReviewCsv(benchmark::State& state) {
  const Fixture f = make_fixture();
  testing::TempDataDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    dir.write("fa.toml", f.glossary);
    state.ResumeTiming();
    auto summary = import_review_csv(dir.path(), f.csv);
    if (!summary || summary->confirmed != 2000) state.SkipWithError("the import failed");
    benchmark::DoNotOptimize(summary);
  }
  state.counters["glossary_bytes"] = static_cast<double>(f.glossary.size());
}
BENCHMARK(BM_ImportReviewCsv)->Unit(benchmark::kMillisecond)->Iterations(1);

// A line of /proc/self/status in KiB ("VmHWM:"), 0 where there is none.
std::uint64_t status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
  }
  return 0;
}

// `entries` entries (250,000 fill the file cap), every second one with a `verified` line (the
// others get one inserted), and `rows` rows (a million: each entry confirmed four times), every
// fourth row with a new rendering.
Fixture make_full_fixture(std::int64_t entries, std::int64_t rows) {
  Fixture f;
  f.glossary = "lang = \"fa\"\n";
  for (std::int64_t i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    f.glossary += "[[term]]\nsource = \"t" + n + "\"\ntarget = \"m" + n + "\"\n";
    if (i % 2 == 0) f.glossary += "verified = false\n";
  }
  f.csv = "\xEF\xBB\xBFspråk,källterm,målterm,kommentar,bekräftad\r\n";
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::int64_t i = (row * 7919) % entries;  // every entry, in a scattered order
    f.csv += "fa,t" + std::to_string(i) + "," + (row % 4 == 0 ? "n" + std::to_string(row) : std::string()) + ",,ja\r\n";
  }
  return f;
}

void BM_ImportReviewCsvFullGlossary(benchmark::State& state) {
  const Fixture f = make_full_fixture(state.range(0), state.range(1));
  testing::TempDataDir dir;
  double growth_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dir.write("fa.toml", f.glossary);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_kib("VmRSS:");
    state.ResumeTiming();
    auto summary = import_review_csv(dir.path(), f.csv);
    if (!summary) state.SkipWithError(summary.error().c_str());
    benchmark::DoNotOptimize(summary);
    growth_mib = static_cast<double>(status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:"))) / 1024.0;
  }
  state.counters["glossary_bytes"] = static_cast<double>(f.glossary.size());
  state.counters["sheet_bytes"] = static_cast<double>(f.csv.size());
  state.counters["peak_growth_MiB"] = growth_mib;
}
// Entries of the glossary, rows of the sheet.
BENCHMARK(BM_ImportReviewCsvFullGlossary)
    ->Args({2'000, 1'000'000})
    ->Args({2'500, 10'000})
    ->Args({25'000, 100'000})
    ->Args({250'000, 1'000'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_ExportReviewCsv(benchmark::State& state) {
  const Fixture f = make_fixture();
  testing::TempDataDir dir;
  dir.write("fa.toml", f.glossary);
  for (auto _ : state) benchmark::DoNotOptimize(export_review_csv(dir.path()));
}
BENCHMARK(BM_ExportReviewCsv)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::translation
