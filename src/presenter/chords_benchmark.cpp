// Chord removal and wrapping run for every lyric line of every frame that the program encoder
// and the stream compositor draw (every 33 to 125 ms), so they must stay cheap per line.
#include <benchmark/benchmark.h>

#include "presenter/chords.h"

namespace zx::presenter {
namespace {

constexpr std::string_view kChordLine = "[G]Härlig är [D/F#]jorden, [Em7]härlig är Guds [C(add9)]himmel,";
constexpr std::string_view kPlainLine = "skön är själarnas pilgrimsgång, genom de fagra riken på jorden";

void BM_StripChords(benchmark::State& state) {
  const std::string_view line = state.range(0) ? kChordLine : kPlainLine;
  for (auto _ : state) benchmark::DoNotOptimize(strip_chords(line));
}
BENCHMARK(BM_StripChords)->Arg(0)->Arg(1);

void BM_WrapChordLines(benchmark::State& state) {
  const std::string_view line = state.range(0) ? kChordLine : kPlainLine;
  for (auto _ : state) benchmark::DoNotOptimize(wrap_chord_lines(line, 24));
}
BENCHMARK(BM_WrapChordLines)->Arg(0)->Arg(1);

void BM_RenderLyricsHtml(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(render_lyrics_html(kChordLine, 3));
}
BENCHMARK(BM_RenderLyricsHtml);

}  // namespace
}  // namespace zx::presenter
