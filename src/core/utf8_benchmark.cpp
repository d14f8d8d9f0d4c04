// Validation and lossy decoding of a mostly Swedish text, as readers of outside files do.
#include <benchmark/benchmark.h>

#include <string>

#include "core/unicode.h"
#include "core/utf8.h"

namespace {

// Adds whole lines, so the text can run past the size asked for by less than a line and never ends
// inside a letter.
std::string sample(std::size_t bytes) {
  const std::string line = "Så älskade Gud världen att han gav sin ende Son. \n";
  std::string text;
  while (text.size() < bytes) text += line;
  return text;
}

void BM_IsValidUtf8(benchmark::State& state) {
  const auto text = sample(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(zx::is_valid_utf8(text));
  // Uses the real text size, not the size asked for, so the reported throughput is right.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IsValidUtf8);

void BM_DecodeUtf8Lossy(benchmark::State& state) {
  auto text = sample(1 << 20);
  // One byte that is never valid in UTF-8 makes the decoder take its replacement path and copy in
  // separate runs.
  text[1000] = '\xFF';
  for (auto _ : state) benchmark::DoNotOptimize(zx::decode_utf8_lossy(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeUtf8Lossy);

void BM_TrimWhiteSpace(benchmark::State& state) {
  const std::string text = "\u00A0  Psalm 23, Herren är min herde  \n";
  for (auto _ : state) benchmark::DoNotOptimize(zx::trim_white_space(text));
}
BENCHMARK(BM_TrimWhiteSpace);

}  // namespace
