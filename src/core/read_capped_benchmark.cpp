// Reading an outside file from the page cache, as a bible import reads its source (a few MiB):
// the cost is the copy out of the kernel; no zero-fill before it and no copy after it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/read_capped.h"

namespace {

void BM_ReadFileCapped(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zx-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = pattern;
  const auto size = static_cast<std::size_t>(state.range(0));
  std::ofstream(dir / "bibel.xml", std::ios::binary) << std::string(size, 'x');
  for (auto _ : state) {
    auto bytes = zx::read_file_capped(dir / "bibel.xml", 64u << 20);
    if (!bytes || bytes->size() != size) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadFileCapped)->Arg(64 << 10)->Arg(5 << 20)->Arg(20 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
