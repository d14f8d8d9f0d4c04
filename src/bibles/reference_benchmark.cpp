// Parsing what operators type into the bible search box, keystroke by keystroke.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bibles/books.h"
#include "bibles/passage.h"
#include "bibles/reference.h"

namespace zx::bibles {
namespace {

constexpr std::size_t kQueries = 10000;

// A fixed, mixed set of 10,000 queries: complete references in many notations, the partial texts
// typed on the way to them, free-text searches and misspelt books.
std::vector<std::string> mixed_queries() {
  // The fixed seed gives each benchmark and each run the same queries, so timings can be compared.
  // Adding or moving a draw changes the queries after it.
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    // Unsigned arithmetic wraps at 32 bits, which is well defined. The low 8 bits are dropped
    // below, since in a generator of this kind they repeat after short cycles. bound must not be
    // 0.
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  const char* const searches[] = {"Gud är kärlek", "kärlek", "nåd och frid", "Herren är min herde",
                                  "Rom 8 kärlek", "ljus i mörkret"};
  const char* const misspelt[] = {"Jhon", "Mattues", "Psalmer", "Xyz", "sam", "Kor", "tess", "Lukaz"};
  std::vector<std::string> queries;
  while (queries.size() < kQueries) {
    const BookInfo& book = kBooks[next(66)];
    const auto names = book_aliases(book);
    const std::string name(next(2) == 0 ? book.swedish_abbreviation : names[next(names.size())]);
    const std::string c = std::to_string(1 + next(50));
    const std::string v = std::to_string(1 + next(30));
    // Drawn from 31 to 40 against at most 30 for the first verse, so a range never runs backwards.
    // Case 5 does the same for chapters, with 51 to 60 against at most 50.
    const std::string w = std::to_string(31 + next(10));
    std::string full;
    switch (next(10)) {
      case 0: full = name + " " + c; break;
      case 1: full = name + " " + c + ":" + v; break;
      case 2: full = name + " " + c + ":" + v + "-" + w; break;
      case 3: full = name + " " + c + ":" + v + "\u2013" + w + "; " + std::to_string(2 + next(40)); break;
      case 4: full = name + " " + c + ":" + v + "," + w; break;
      case 5: full = name + " " + c + "-" + std::to_string(51 + next(10)); break;
      case 6: full = searches[next(std::size(searches))]; break;
      case 7: full = std::string(misspelt[next(std::size(misspelt))]) + " " + c; break;
      // Draws 8 and 9 land here, which together with case 1 makes a single verse the most likely
      // form.
      default: full = name + " " + c + ":" + v; break;
    }
    // Every other query is seen also while it is being typed.
    if (next(2) == 0) {
      for (std::size_t length = 1; length < full.size() && queries.size() < kQueries; ++length) {
        // Cuts only where the next byte starts a character. Between the two bytes of "ä" the next
        // one has the top bits 10, so that prefix is skipped and the queries stay valid UTF-8.
        if ((static_cast<unsigned char>(full[length]) & 0xC0) != 0x80) queries.push_back(full.substr(0, length));
      }
    }
    if (queries.size() < kQueries) queries.push_back(full);
  }
  return queries;
}

void per_query(benchmark::State& state) {
  // One iteration parses the whole set. The inverted rate gives time per query: 10 ms an iteration
  // shows as 1 µs.
  state.counters["per_query"] = benchmark::Counter(
      static_cast<double>(kQueries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseBibleQueryMixed(benchmark::State& state) {
  // Built before the loop, so its cost is not timed.
  const auto queries = mixed_queries();
  for (auto _ : state) {
    for (const auto& q : queries) benchmark::DoNotOptimize(parse_bible_query(q));
  }
  per_query(state);
}
BENCHMARK(BM_ParseBibleQueryMixed)->Unit(benchmark::kMillisecond);

void BM_ParsePassageMixed(benchmark::State& state) {
  const auto queries = mixed_queries();
  for (auto _ : state) {
    for (const auto& q : queries) benchmark::DoNotOptimize(parse_passage(q));
  }
  per_query(state);
}
BENCHMARK(BM_ParsePassageMixed)->Unit(benchmark::kMillisecond);

void BM_ParseReferenceMixed(benchmark::State& state) {
  const auto queries = mixed_queries();
  for (auto _ : state) {
    // Lists and en dashes lie outside the strict grammar, so the figure includes early failures.
    for (const auto& q : queries) benchmark::DoNotOptimize(parse_reference(q));
  }
  per_query(state);
}
BENCHMARK(BM_ParseReferenceMixed)->Unit(benchmark::kMillisecond);

void BM_SuggestBooks(benchmark::State& state) {
  const char* const names[] = {"Jhon", "Mattues", "Psalmer", "Xyz", "sam", "Kor", "tess", "Lukaz"};
  for (auto _ : state) {
    for (const char* name : names) benchmark::DoNotOptimize(suggest_books(name, 4));
  }
  // Counted per name, as this loop runs over the names above and not over kQueries texts.
  state.counters["per_name"] = benchmark::Counter(
      static_cast<double>(std::size(names)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SuggestBooks);

}  // namespace
}  // namespace zx::bibles
