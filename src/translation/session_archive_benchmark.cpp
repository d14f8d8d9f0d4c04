// A two-hour session: 1,500 final segments and their lines in fa, ar and es.
#include <benchmark/benchmark.h>

#include "core/testing/temp_data_dir.h"
#include "translation/session_archive.h"

namespace zx::translation {
namespace {

struct Session {
  std::vector<Segment> segments;
  std::vector<CaptionLine> lines;
};

// The session is built at the first call and then shared, and both benchmarks call this before
// their timed loop, so the building does not count in the measured time.
const Session& two_hour_session() {
  static const Session session = [] {
    Session s;
    for (std::uint64_t i = 0; i < 1500; ++i) {
      const auto start = i * 4800;  // 1,500 × 4.8 s = 2 hours
      // Each segment ends 300 ms before the next one starts (the first ends at 4500, the second
      // starts at 4800), so no cue's end is cut.
      s.segments.push_back({i + 1, start, start + 4500,
                            "Och Jesus sade till dem: kom och se, Joh 3:16, mening nummer " + std::to_string(i), "sv",
                            true});
      s.lines.push_back({"fa", "و عیسی به ایشان گفت: بیایید و ببینید، یوحنا ۳:۱۶ " + std::to_string(i), {},
                         std::nullopt, i + 1, true, false});
      // Only the Arabic lines carry an unresolved reference, so the JSON has both filled and empty
      // lists.
      s.lines.push_back({"ar", "فقال لهم يسوع: تعالوا وانظروا، يوحنا 3:16 " + std::to_string(i), {"Joh 3:16"},
                         std::nullopt, i + 1, true, false});
      s.lines.push_back({"es", "Y Jesús les dijo: venid y ved, Juan 3:16, frase " + std::to_string(i), {},
                         std::nullopt, i + 1, false, false});
    }
    return s;
  }();
  return session;
}

void BM_ArchiveTexts(benchmark::State& state) {
  const auto& s = two_hour_session();
  for (auto _ : state) {
    auto texts = build_archive_texts("predikan-2026-12-14", s.segments, s.lines, 1797240000);
    // Without this the optimiser could drop work whose result is not used.
    benchmark::DoNotOptimize(texts);
  }
}
BENCHMARK(BM_ArchiveTexts)->Unit(benchmark::kMillisecond);

// The texts and the five synced writes.
void BM_ArchiveSession(benchmark::State& state) {
  const auto& s = two_hour_session();
  zx::testing::TempDataDir dir;
  for (auto _ : state) {
    // Folder and stem are the same in each pass, so passes after the first replace existing files.
    auto written = archive_session(dir.path() / "predikan", "predikan-2026-12-14", s.segments, s.lines, 1797240000);
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_ArchiveSession)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::translation
