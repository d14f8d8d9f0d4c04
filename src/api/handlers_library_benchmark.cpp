// The song search of the library page over 20,000 songs: a word every song holds, a title, an
// initial letter, and the worst LIKE patterns the 200-character cap lets through. The whole call
// holds the song library lock, which the live song path also needs, so its time is the time that
// path may wait.
#include <benchmark/benchmark.h>

#include "api/handlers_library.h"
#include "api/load_scenario.h"

namespace zx::api {
namespace {

LoadScenario& library_scenario() {
  static auto made = make_load_scenario();
  return *made;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

void BM_SongSearch(benchmark::State& state, std::string query) {
  auto& s = library_scenario();
  for (auto _ : state) {
    auto reply = handle_library_search(s.context, query);
    if (reply.status != 200) {
      state.SkipWithError("search refused");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK_CAPTURE(BM_SongSearch, common_word, std::string("q=n%C3%A5d"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SongSearch, common_word_last_page, std::string("q=n%C3%A5d&offset=19960"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SongSearch, title, std::string("q=S%C3%A5ng+nummer+12345"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SongSearch, letter, std::string("letter=S"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SongSearch, largest_page, std::string("q=n%C3%A5d&limit=5000"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SongSearch, no_hit, std::string("q=zzzz"))->Unit(benchmark::kMicrosecond);
// LIKE patterns: many "%" and "_" that nearly match every search text and then fail at the end.
BENCHMARK_CAPTURE(BM_SongSearch, like_percent_200, "q=" + repeated("%25n", 99) + "x")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SongSearch, like_underscore_200, "q=" + repeated("_", 199) + "x")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SongSearch, like_mixed_200, "q=" + repeated("%25_", 99) + "x")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zx::api
