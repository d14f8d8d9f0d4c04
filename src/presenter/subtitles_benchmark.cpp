// Converting a SubRip file of 2 MiB (the largest upload or side-car file) to WebVTT, as UTF-8
// with CR LF line ends and as Windows-1252.
#include <benchmark/benchmark.h>

#include <string>

#include "presenter/subtitles.h"

namespace zx::presenter {
namespace {

std::string subrip(bool windows_1252) {
  std::string text;
  const std::string line = windows_1252 ? "H\xE4r \xE4r en replik p\xE5 svenska, med komma\r\n"
                                        : "H\u00e4r \u00e4r en replik p\u00e5 svenska, med komma\r\n";
  for (int cue = 1; text.size() < kMaxSubtitleBytes - 200; ++cue) {
    const int s = cue * 3;
    char times[64];
    std::snprintf(times, sizeof times, "%02d:%02d:%02d,000 --> %02d:%02d:%02d,500\r\n", s / 3600, s / 60 % 60, s % 60,
                  (s + 2) / 3600, (s + 2) / 60 % 60, (s + 2) % 60);
    text += std::to_string(cue) + "\r\n" + times + line + line + "\r\n";
  }
  return text;
}

void BM_LoadSubtitles(benchmark::State& state, bool windows_1252) {
  const std::string bytes = subrip(windows_1252);
  for (auto _ : state) {
    auto vtt = load_subtitles(bytes);
    benchmark::DoNotOptimize(vtt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(BM_LoadSubtitles, utf8_crlf, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadSubtitles, windows_1252, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::presenter
