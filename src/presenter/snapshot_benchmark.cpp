// The state snapshot as "/api/state" answers it: built in full (playlist included) and written
// as compact JSON, for running orders of typical and large size. Every output takes one per tick
// and the pages poll every 400 ms, all under the one presenter lock, so this is the time the
// lock is held per reader.
#include <benchmark/benchmark.h>

#include "presenter/navigation.h"
#include "presenter/snapshot.h"

namespace zx::presenter {
namespace {

// `count` slides: songs of four lines with credits and a translation, every tenth a picture.
// The snapshot never touches the media folder, so none is made.
Presenter running_order(std::size_t count) {
  Presenter p = new_presenter_in("Högmässa i Domkyrkan", "media");
  for (std::size_t i = 0; i < count; ++i) {
    Slide s;
    s.kind = i % 10 == 9 ? ServiceItemKind::Images : ServiceItemKind::Songs;
    s.title = "Psalm " + std::to_string(i / 4 + 1) + " Härlig är jorden";
    s.label = "v" + std::to_string(i % 4 + 1);
    s.body = {"Härlig är jorden, härlig är Guds himmel,", "skön är själarnas pilgrimsgång.",
              "Genom de fagra riken på jorden", "gå vi till paradis med sång."};
    if (s.kind == ServiceItemKind::Images) s.source = "/media/m" + std::to_string(i);
    s.copyright = "Public domain";
    s.ccli = "12345";
    p.slides.push_back(std::move(s));
    p.slide_items.push_back("songs-" + std::to_string(i / 4 * 4 + 1));
    p.translations.push_back({"Fair is the earth", "fair is God's heaven", "", ""});
    p.clips.push_back({});
  }
  goto_slide(p, count / 2);
  return p;
}

void BM_StateSnapshotJson(benchmark::State& state) {
  const Presenter p = running_order(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string json = serialize_presenter_snapshot(presenter_snapshot(p));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_StateSnapshotJson)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zx::presenter
