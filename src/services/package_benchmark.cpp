// Writing and unpacking a service package of a 300-slide service with generated media.
//
// The media total is ZX_BENCH_MEDIA_MB megabytes (default 4, so that ctest's brief run stays
// small), split over ten files of 20, 16, 14, 12, 10, 8, 8, 6, 4 and 2 percent. The full measure
// is 500 MB; run each phase in its own process so that the peak memory counter is its own:
//   ZX_BENCH_MEDIA_MB=500 build/src/services/zx_services_benchmark --benchmark_filter=WritePackageFile
//   ZX_BENCH_MEDIA_MB=500 build/src/services/zx_services_benchmark --benchmark_filter=UnpackPackageFile
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/temp_data_dir.h"
#include "services/benchmark_media.h"
#include "services/package.h"

namespace zx::services {
namespace {
namespace fs = std::filesystem;

constexpr int kSlides = 300;
constexpr int kMediaFiles = 10;
// The shares add up to 100, so the ten files together make the whole total, less what integer
// division rounds away. Of 500 MB the first file takes 100 MB and the last 10 MB.
constexpr int kShares[kMediaFiles] = {20, 16, 14, 12, 10, 8, 8, 6, 4, 2};

std::uint64_t package_media_bytes() { return bench::media_total_bytes("ZX_BENCH_MEDIA_MB"); }
using bench::peak_rss_mb;
using bench::write_noise;

// Builds everything a benchmark needs before its timed loop: noise files on disk, the list that
// maps them to package paths, and a service whose slides show them. The media list must be filled
// first, since the slides take their sources from it.
struct Fixture {
  zx::testing::TempDataDir dir;
  Service service;
  std::vector<PackageClip> clips;
  std::vector<PackedFileSource> media;
  std::uint64_t media_bytes = 0;
  std::uint64_t largest = 0;

  Fixture() {
    std::uint64_t total = package_media_bytes();
    for (int i = 0; i < kMediaFiles; ++i) {
      // Multiplying before dividing keeps the precision: dividing by 100 first would lose up to 99
      // bytes of the total before the share is taken.
      std::uint64_t size = total * kShares[i] / 100;
      std::string name = "film-" + std::to_string(i) + ".mp4";
      write_noise(dir / name, size, static_cast<std::uint64_t>(i));
      // Taking the first digit off 1000 + i leaves a number padded to three digits: i = 7 gives
      // "1007", then "007", so film-7.mp4 on disk is packed as "media/007-film-7.mp4".
      media.push_back({"media/" + std::to_string(1000 + i).substr(1) + "-" + name, dir / name});
      media_bytes += size;
      largest = std::max(largest, size);
    }
    service.title = "Gudstjänst med mätning";
    // Thirty items of ten slides each make the 300 slides.
    for (int item = 0; item < kSlides / 10; ++item) {
      ServiceItem it;
      it.id = "songs-" + std::to_string(item * 10 + 1);
      // Items 2, 5, 8 and so on up to 29 are media, which gives 10 media items and 20 song items.
      it.plugin = item % 3 == 2 ? ServiceItemKind::Media : ServiceItemKind::Songs;
      it.title = "Punkt " + std::to_string(item + 1);
      for (int s = 0; s < 10; ++s) {
        Slide slide;
        slide.kind = it.plugin;
        slide.title = it.title;
        slide.label = "v" + std::to_string(s + 1);
        slide.body = {"Herre, du är min herde,", "mig skall intet fattas.",
                      "Han för mig till vatten där jag finner ro."};
        if (it.plugin == ServiceItemKind::Media) {
          // The media items' numbers modulo 10 are 2, 5, 8, 1, 4, 7, 0, 3, 6 and 9, so each file
          // is shown by one item. This matters for reading: read_package inflates only media that
          // a slide shows, and an unshown file would drop out of the measure.
          slide.source = media[static_cast<std::size_t>(item % kMediaFiles)].path;
        }
        it.slides.push_back(slide);
        // One clip is added for each slide, in the same loop, because clips are matched to slides
        // by position; song slides get the empty clip.
        clips.push_back(it.plugin == ServiceItemKind::Media ? PackageClip{10, 95} : PackageClip{});
      }
      service.items.push_back(it);
    }
  }
};

void report(benchmark::State& state, const Fixture& f, const fs::path& package) {
  state.counters["media_mb"] = static_cast<double>(f.media_bytes) / 1e6;
  state.counters["largest_mb"] = static_cast<double>(f.largest) / 1e6;
  state.counters["package_mb"] = static_cast<double>(fs::file_size(package)) / 1e6;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  // The throughput counts the media before packing, not the size of the package, so writing and
  // reading are measured against the same number of bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.media_bytes));
}

void BM_WritePackageFile(benchmark::State& state) {
  Fixture f;
  fs::path package = f.dir / "paket.zinxz";
  for (auto _ : state) {
    auto written = write_package_file(f.service, f.clips, f.media, package);
    if (!written) state.SkipWithError(display_text(written.error()).c_str());
  }
  report(state, f, package);
}
// The fixed count gives one pass; otherwise the library chooses the number of iterations itself,
// which takes long with large media.
BENCHMARK(BM_WritePackageFile)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UnpackPackageFile(benchmark::State& state) {
  Fixture f;
  fs::path package = f.dir / "paket.zinxz";
  // The package is written outside the timed loop, so its cost is not in the time reported, though
  // it does count towards the peak memory of the process.
  if (auto written = write_package_file(f.service, f.clips, f.media, package); !written) {
    state.SkipWithError(display_text(written.error()).c_str());
    return;
  }
  for (auto _ : state) {
    auto unpacked = unpack_package_file_to_folder(package, f.dir / "uppackat");
    if (!unpacked) state.SkipWithError(display_text(unpacked.error()).c_str());
  }
  report(state, f, package);
}
BENCHMARK(BM_UnpackPackageFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// The in-memory forms that the presenter's export and import use: the whole package and all of
// its media are in memory at once.
void BM_ReadPackageBytes(benchmark::State& state) {
  Fixture f;
  fs::path package = f.dir / "paket.zinxz";
  if (auto written = write_package_file(f.service, f.clips, f.media, package); !written) {
    state.SkipWithError(display_text(written.error()).c_str());
    return;
  }
  std::string bytes = zx::testing::TempDataDir::read(package);
  for (auto _ : state) {
    auto read = read_package(bytes);
    if (!read) state.SkipWithError(display_text(read.error()).c_str());
    // Keeps the compiler from dropping a result that nothing else uses.
    benchmark::DoNotOptimize(read);
  }
  report(state, f, package);
}
BENCHMARK(BM_ReadPackageBytes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zx::services
