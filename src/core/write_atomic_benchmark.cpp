// One save of a small settings file and of a large bible module: a flush to disk dominates.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/write_atomic.h"

namespace {

void BM_WriteAtomic(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zx-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = pattern;
  const std::string content(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (!zx::write_atomic(dir / "module.json", content)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteAtomic)->Arg(1024)->Arg(5 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
