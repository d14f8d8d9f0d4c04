// The projector page is built whole for every request of "/projector" (each projector, overlay
// and room television loads it), so a typical song slide must stay a matter of microseconds.
#include <benchmark/benchmark.h>

#include "presenter/projector_page.h"
#include "presenter/stage_page.h"

namespace zx::presenter {
namespace {

PresenterSnapshot twelve_line_song() {
  PresenterSnapshot s;
  s.title = "Härlig är jorden";
  s.label = "v1";
  s.plugin = "songs";
  for (int i = 0; i < 3; ++i) {
    s.lines.push_back("[G]Härlig är [D/F#]jorden, [Em7]härlig är Guds [C(add9)]himmel,");
    s.lines.push_back("skön är [Am]själarnas [D]pilgrimsgång.");
    s.lines.push_back("Genom de [G]fagra riken på [C]jorden");
    s.lines.push_back("gå vi till [D]paradis med [G]sång.");
  }
  s.source = "Psalm 297";
  s.copyright = "© Förlaget";
  s.ccli = "123";
  s.ccli_license = "456";
  return s;
}

void BM_RenderProjectorPage(benchmark::State& state) {
  const PresenterSnapshot s = twelve_line_song();
  SlideTheme theme = make_default_theme();
  theme.wrap_chars = static_cast<std::uint8_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(render_projector_page(s, false, theme, true));
}
BENCHMARK(BM_RenderProjectorPage)->Arg(0)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_RenderStagePage(benchmark::State& state) {
  PresenterSnapshot s = twelve_line_song();
  s.preview_lines = s.lines;
  for (auto _ : state) benchmark::DoNotOptimize(render_stage_page(s, make_default_theme(), 3));
}
BENCHMARK(BM_RenderStagePage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zx::presenter
