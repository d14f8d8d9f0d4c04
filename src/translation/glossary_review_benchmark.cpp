// The review import of 2,000 confirmed rows into a glossary of about 200 KB: every row edits its
// lines, the whole file is checked again after each, and the file is written once at the end.
#include <benchmark/benchmark.h>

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

void BM_ExportReviewCsv(benchmark::State& state) {
  const Fixture f = make_fixture();
  testing::TempDataDir dir;
  dir.write("fa.toml", f.glossary);
  for (auto _ : state) benchmark::DoNotOptimize(export_review_csv(dir.path()));
}
BENCHMARK(BM_ExportReviewCsv)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::translation
