// The running order's package export as the dispatcher runs it: the plan copied under the
// presenter lock (the only time the lock is held), then the package written into a private
// temporary file outside it.
//
// A 300-slide running order with ten media files totalling ZX_BENCH_MEDIA_MB megabytes (default
// 4, so that ctest's brief run stays small). The full measure is 500 MB, in its own process so
// that the peak memory counter is the export's:
//   ZX_BENCH_MEDIA_MB=500 build/src/presenter/zx_presenter_benchmark --benchmark_filter=ExportPackage
#include <benchmark/benchmark.h>

#include <string>

#include "core/temp_dir.h"
#include "presenter/order_package.h"
#include "services/benchmark_media.h"

namespace zx::presenter {
namespace {

constexpr int kSlides = 300;
constexpr int kMediaFiles = 10;
constexpr int kShares[kMediaFiles] = {20, 16, 14, 12, 10, 8, 8, 6, 4, 2};

struct Order {
  TempDir folder = make_owned_temp_dir("zintrax-bench").value();
  std::filesystem::path dir = folder.path();
  Presenter presenter = new_presenter_in("Gudstjänst med mätning", dir);
  std::uint64_t media_bytes = 0;

  Order() {
    const std::uint64_t total = services::bench::media_total_bytes("ZX_BENCH_MEDIA_MB");
    for (int i = 0; i < kMediaFiles; ++i) {
      const std::string id = "m" + std::to_string(i + 1);
      const std::uint64_t size = total * kShares[i] / 100;
      services::bench::write_noise(dir / (id + ".mp4"), size, static_cast<std::uint64_t>(i));
      presenter.media[id] = MediaFile{"video/mp4", dir / (id + ".mp4"), "Film " + std::to_string(i) + ".mp4", {}};
      media_bytes += size;
    }
    for (int i = 0; i < kSlides; ++i) {
      Slide s;
      s.kind = i % 30 == 29 ? ServiceItemKind::Media : ServiceItemKind::Songs;
      s.title = "Psalm " + std::to_string(i / 10 + 1);
      s.label = "v" + std::to_string(i % 10 + 1);
      s.body = {"Herre, du är min herde,", "mig skall intet fattas.", "Han låter mig vila på gröna ängar,",
                "han för mig till vatten där jag finner ro."};
      if (s.kind == ServiceItemKind::Media) s.source = "/media/m" + std::to_string(i / 30 + 1);
      presenter.slides.push_back(std::move(s));
      presenter.slide_items.push_back("songs-" + std::to_string(i / 10 * 10 + 1));
      presenter.translations.push_back({"The Lord is my shepherd"});
      presenter.clips.push_back({});
    }
  }
};

Order& order() {
  static Order o;
  return o;
}

// The time the presenter lock is held.
void BM_PlanPackageExport(benchmark::State& state) {
  const Presenter& p = order().presenter;
  for (auto _ : state) {
    auto plan = plan_package_export(p);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanPackageExport)->Unit(benchmark::kMicrosecond);

void BM_ExportPackage(benchmark::State& state) {
  Order& o = order();
  const double rss_before = services::bench::peak_rss_mb();
  std::uint64_t size = 0;
  for (auto _ : state) {
    auto plan = plan_package_export(o.presenter);
    auto exported = export_package(*plan);
    if (!exported) state.SkipWithError(exported.error().c_str());
    size = exported ? exported->size : 0;
  }
  state.counters["media_mb"] = static_cast<double>(o.media_bytes) / 1e6;
  state.counters["package_mb"] = static_cast<double>(size) / 1e6;
  state.counters["peak_rss_mb"] = services::bench::peak_rss_mb();
  state.counters["peak_rss_growth_mb"] = services::bench::peak_rss_mb() - rss_before;
}
BENCHMARK(BM_ExportPackage)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zx::presenter
