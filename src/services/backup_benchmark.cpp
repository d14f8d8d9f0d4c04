// Writing and reading a backup of a data folder with generated media.
//
// The media total is ZX_BENCH_BACKUP_MB megabytes (default 4, so that ctest's brief run stays
// small), in files of 100 MB at most spread over a few subfolders, beside a small song library,
// two bible modules and the settings files. The full measure is 1000 MB; run each phase in its
// own process so that the peak memory counter is its own:
//   ZX_BENCH_BACKUP_MB=1000 build/src/services/zx_services_benchmark --benchmark_filter=BM_WriteBackup$
//   ZX_BENCH_BACKUP_MB=1000 build/src/services/zx_services_benchmark --benchmark_filter=WriteBackupFile
//   ZX_BENCH_BACKUP_MB=1000 build/src/services/zx_services_benchmark --benchmark_filter=ReadBackup
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/temp_data_dir.h"
#include "services/backup.h"
#include "services/benchmark_media.h"

namespace zx::services {
namespace {
namespace fs = std::filesystem;

std::uint64_t backup_media_bytes() { return bench::media_total_bytes("ZX_BENCH_BACKUP_MB"); }
using bench::peak_rss_mb;
using bench::write_noise;

struct DataFolder {
  zx::testing::TempDataDir dir;
  std::uint64_t media_bytes = 0;

  DataFolder() {
    dir.write("library.sqlite", std::string(2 << 20, 's'));
    std::string verses;
    for (int i = 0; i < 31000; ++i) verses += "{\"b\":\"GEN\",\"c\":1,\"v\":" + std::to_string(i) + ",\"t\":\"I begynnelsen\"},";
    dir.write("bibel.json", "[" + verses + "0]");
    dir.write("bibles/en.json", "[" + verses + "0]");
    dir.write("ccli.json", "{}");
    dir.write("translate.json", "{}");
    const std::uint64_t total = backup_media_bytes();
    const std::uint64_t piece = 100 * 1000 * 1000;
    int n = 0;
    for (std::uint64_t left = total; left > 0; ++n) {
      std::uint64_t size = std::min(left, piece);
      fs::path folder = dir / "media" / ("mapp-" + std::to_string(n % 3));
      fs::create_directories(folder);
      write_noise(folder / ("film-" + std::to_string(n) + ".mp4"), size, static_cast<std::uint64_t>(n));
      media_bytes += size;
      left -= size;
    }
  }
};

void report(benchmark::State& state, const DataFolder& f, std::uint64_t archive_bytes) {
  state.counters["media_mb"] = static_cast<double>(f.media_bytes) / 1e6;
  state.counters["archive_mb"] = static_cast<double>(archive_bytes) / 1e6;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.media_bytes));
}

void BM_WriteBackup(benchmark::State& state) {
  DataFolder f;
  std::uint64_t size = 0;
  for (auto _ : state) {
    auto zip = write_backup(backup_sources_of(f.dir.path()));
    if (!zip) {
      state.SkipWithError(display_text(zip.error()).c_str());
      return;
    }
    size = zip->size();
  }
  report(state, f, size);
}
BENCHMARK(BM_WriteBackup)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WriteBackupFile(benchmark::State& state) {
  DataFolder f;
  fs::path target = f.dir / "kopia.zinxbak";
  for (auto _ : state) {
    auto written = write_backup_file(backup_sources_of(f.dir.path()), target);
    if (!written) {
      state.SkipWithError(display_text(written.error()).c_str());
      return;
    }
  }
  report(state, f, fs::file_size(target));
}
BENCHMARK(BM_WriteBackupFile)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadBackup(benchmark::State& state) {
  DataFolder f;
  fs::path target = f.dir / "kopia.zinxbak";
  if (!write_backup_file(backup_sources_of(f.dir.path()), target)) {
    state.SkipWithError("could not write the backup");
    return;
  }
  const std::string bytes = zx::testing::TempDataDir::read(target);
  for (auto _ : state) {
    auto contents = read_backup(bytes);
    if (!contents) {
      state.SkipWithError(display_text(contents.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(contents->files.size());
  }
  report(state, f, bytes.size());
}
BENCHMARK(BM_ReadBackup)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zx::services
