// Loading a full-size module, passages and steps with three modules, and word searches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bibles/module_file.h"
#include "bibles/module_query.h"
#include "bibles/passage_slides.h"
#include "core/testing/temp_data_dir.h"

// Heap accounting for the load benchmark: live and peak bytes while `g_counting` is set.
namespace {
// Atomic, like the two counters, because the replaced operators can run on any thread.
std::atomic<bool> g_counting{false};
// Signed, since a block allocated before counting began may be freed during it and take the sum
// below zero.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// Every block carries its size in front of what the caller gets; `align` bytes of room keep the
// caller's pointer aligned as asked.
void* counted_alloc(std::size_t size, std::size_t align = alignof(std::max_align_t)) {
  // malloc already aligns for ordinary types. For larger alignments the size is rounded up to a
  // multiple of `align`: 100 bytes at 64 become 192, which holds the 64 in front and the 100 asked
  // for.
  void* p = align <= alignof(std::max_align_t)
                ? std::malloc(size + align)
                : std::aligned_alloc(align, (size + align + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  // Relaxed order is enough, as the counters guard no other data. Only the requested size is
  // counted, not the room in front.
  if (g_counting.load(std::memory_order_relaxed)) {
    // fetch_add returns the value before the addition, so the size is added once more to get the
    // new total.
    const auto live = g_live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
                      static_cast<std::int64_t>(size);
    auto peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once this thread's value is stored or
    // another thread has stored one at least as high. With live 900, a peak raised meanwhile to
    // 800 means another try, and one raised to 950 means stop.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return static_cast<char*>(p) + align;
}

// `align` must be the value the block was allocated with, because it alone tells how far in front
// of `p` the block starts.
void counted_free(void* p, std::size_t align = alignof(std::max_align_t)) noexcept {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - align;
  if (g_counting.load(std::memory_order_relaxed)) {
    // The size comes from the block's own header, so the delete forms that pass no size are
    // counted correctly too.
    g_live.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(base)), std::memory_order_relaxed);
  }
  std::free(base);
}

// Turns the exception into the null pointer that the nothrow forms must return; letting it out of
// a noexcept function would end the program.
void* counted_alloc_nothrow(std::size_t size, std::size_t align = alignof(std::max_align_t)) noexcept {
  try {
    return counted_alloc(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Never less than the default alignment, so the header has room in front. The aligned new and
// delete forms both go through here and thus arrive at the same offset.
std::size_t align_of(std::align_val_t align) {
  return std::max(static_cast<std::size_t>(align), alignof(std::max_align_t));
}
}  // namespace

// Every form is replaced, so no block from the library's own allocator reaches counted_free
// (std::stable_sort takes its buffer with the nothrow form).
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc_nothrow(size); }
void* operator new(std::size_t size, std::align_val_t align) { return counted_alloc(size, align_of(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return counted_alloc(size, align_of(align)); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return counted_alloc_nothrow(size, align_of(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return counted_alloc_nothrow(size, align_of(align));
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The size passed by the sized forms is ignored, as the header already holds it.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t align) noexcept { counted_free(p, align_of(align)); }
void operator delete[](void* p, std::align_val_t align) noexcept { counted_free(p, align_of(align)); }
void operator delete(void* p, std::size_t, std::align_val_t align) noexcept { counted_free(p, align_of(align)); }
void operator delete[](void* p, std::size_t, std::align_val_t align) noexcept { counted_free(p, align_of(align)); }
void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
  counted_free(p, align_of(align));
}
void operator delete[](void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
  counted_free(p, align_of(align));
}

namespace zx::bibles {
namespace {

// A module the size of a whole bible: 66 books of 18 chapters of 26 verses (30,888 verses),
// about 5 MB as a file. The words are made of Swedish syllables, a few of them common and the
// rest spread over some thousands of forms, with punctuation now and then. `seed` varies the
// wording between translations.
BibleModule generated_module(std::string id, std::uint32_t seed) {
  static const char* const kSyllables[] = {"ha", "re", "sa", "lig", "en", "het", "kär", "lek", "frid", "nåd",
                                           "ö",  "ver", "lju", "set", "gud", "om", "an", "de", "till", "var",
                                           "Hä", "fol", "ket", "dag", "him", "mel", "jor", "vat", "ten", "Är"};
  static const char* const kCommon[] = {"och", "Herren", "sade", "till", "honom", "i", "den", "som", "är", "att"};
  // A small generator that advances `seed` through the reference, so the same seed makes the same
  // module on every run. Unsigned overflow wraps as intended, and the shift drops the low bits,
  // which vary least. Seed 1 first gives 3967065, which is odd, so the first word is built from
  // syllables.
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  BibleModule module;
  // The id is copied here before the next line moves it away; the order matters.
  module.id = id;
  module.name = std::move(id);
  module.lang = "sv";
  module.verses.reserve(66 * 18 * 26);
  for (const BookInfo& book : kBooks) {
    for (std::uint16_t c = 1; c <= 18; ++c) {
      for (std::uint16_t v = 1; v <= 26; ++v) {
        std::string text;
        // Counts bytes, so "ä" counts as two. The last word may pass 90, and with the full stop a
        // text ends up at 91 to 104 bytes.
        while (text.size() < 90) {
          // About one separator in eight is a comma; the first word gets none.
          if (!text.empty()) text += next(8) == 0 ? ", " : " ";
          // About half the words are drawn from the common list, and the others are one to three
          // syllables run together.
          if (next(2) == 0) {
            text += kCommon[next(std::size(kCommon))];
          } else {
            for (std::uint32_t n = 1 + next(3); n > 0; --n) text += kSyllables[next(std::size(kSyllables))];
          }
        }
        text += '.';
        module.verses.push_back({std::string(book.id), c, v, std::move(text)});
      }
    }
  }
  return module;
}

void BM_LoadBibleModule(benchmark::State& state) {
  testing::TempDataDir dir;
  const auto file = dir / "stor.json";
  const std::string bytes = module_to_json(generated_module("stor", 1));
  dir.write("stor.json", bytes);
  {
    // The library may call this function several times with different iteration counts, so both
    // counters are reset before counting is switched on.
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    // One load outside the timed loop. The result is freed at the end of this statement, but the
    // peak keeps the highest value reached. The file is mapped, so its own bytes are not part of
    // the heap figure.
    benchmark::DoNotOptimize(load_bible_module(file));
    g_counting = false;
  }
  for (auto _ : state) benchmark::DoNotOptimize(load_bible_module(file));
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
  // A ratio, so it stays comparable when the file size changes: a peak of 10 MB for a 5 MB file
  // gives 2.
  state.counters["peak_heap_per_file_size"] = static_cast<double>(g_peak.load()) / static_cast<double>(bytes.size());
}
BENCHMARK(BM_LoadBibleModule)->Unit(benchmark::kMillisecond);

void BM_WriteModuleJson(benchmark::State& state) {
  const BibleModule module = generated_module("stor", 1);
  for (auto _ : state) benchmark::DoNotOptimize(module_to_json(module));
}
BENCHMARK(BM_WriteModuleJson)->Unit(benchmark::kMillisecond);

// `all` points at this object's own members, so a copy would still point into the original; use it
// by reference only.
struct ThreeModules {
  BibleModule a = generated_module("a", 1);
  BibleModule b = generated_module("b", 2);
  BibleModule c = generated_module("c", 3);
  std::vector<const BibleModule*> all{&a, &b, &c};
};

const ThreeModules& three_modules() {
  // Built on the first call and shared by the benchmarks after it, so lookup tables made by one of
  // them are still there for the next.
  static const ThreeModules modules;
  return modules;
}

// The verses of a passage in three modules and one step, as the API's step does it.
void BM_PassageAndStepThreeModules(benchmark::State& state) {
  const auto& m = three_modules();
  // Three verses, 3:16 to 3:18; the step in the loop starts from the last of them.
  const PassageRange range{&kBooks[42], 3, 16, 3, 18};
  for (const auto* module : m.all) benchmark::DoNotOptimize(collect_verses_in_range(*module, range));  // indexes
  for (auto _ : state) {
    for (const auto* module : m.all) benchmark::DoNotOptimize(collect_verses_in_range(*module, range));
    benchmark::DoNotOptimize(step_verse(m.a, "john", 3, 18, true));
  }
}
BENCHMARK(BM_PassageAndStepThreeModules)->Unit(benchmark::kMicrosecond);

void BM_StepAcrossBooks(benchmark::State& state) {
  const auto& m = three_modules();
  for (auto _ : state) {
    // Generated books end at 18:26 and start at chapter 1, so both steps have to leave the book
    // they start in.
    benchmark::DoNotOptimize(step_verse(m.a, "mal", 18, 26, true));
    benchmark::DoNotOptimize(step_to_previous_chapter(m.a, "matt", 1));
  }
}
BENCHMARK(BM_StepAcrossBooks)->Unit(benchmark::kMicrosecond);

void BM_LayoutChapterThreeModules(benchmark::State& state) {
  const auto& m = three_modules();
  // 65535 is the highest verse number the type holds, so the range runs to the end of the chapter,
  // which has 26 verses here.
  const PassageRange range{&kBooks[18], 18, 1, 18, 65535};
  const PassageLayout layout{0, 450, DisplayMode::Columns, true};
  for (auto _ : state) benchmark::DoNotOptimize(layout_passage_slides(m.all, range, layout));
}
BENCHMARK(BM_LayoutChapterThreeModules)->Unit(benchmark::kMicrosecond);

// `query` comes from the BENCHMARK_CAPTURE lines below, whose second argument only names the case
// in the report.
void BM_SearchModule(benchmark::State& state, const char* query) {
  const auto& m = three_modules();
  benchmark::DoNotOptimize(search_module_text(m.a, query, 200));  // lower-cased texts made once
  for (auto _ : state) benchmark::DoNotOptimize(search_module_text(m.a, query, 200));
}
// At 16 letters this is longer than any generated word, which has at most three syllables of four
// bytes, so it cannot be found.
BENCHMARK_CAPTURE(BM_SearchModule, no_match, "himmeljordvatten")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchModule, rare_word, "kärleksfrid")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchModule, syllable, "frid")->Unit(benchmark::kMicrosecond);
// "kärlek" and "vatten" are two syllables each and "frid" is one, so all three can occur in the
// generated text.
BENCHMARK_CAPTURE(BM_SearchModule, three_words, "kärlek frid vatten")->Unit(benchmark::kMicrosecond);
// The texts have "Herren" with a capital, so this case depends on the lower-cased texts.
BENCHMARK_CAPTURE(BM_SearchModule, common_word, "herren")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchModule, common_pair, "herren honom")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchModule, single_letter, "e")->Unit(benchmark::kMicrosecond);

// The first query on a freshly loaded module makes its index and lower-cased texts.
void BM_FirstSearchAfterLoad(benchmark::State& state) {
  const auto& m = three_modules();
  for (auto _ : state) {
    state.PauseTiming();
    // A copy of a module starts without lookup tables, so each round begins as a fresh load would,
    // without reading a file. The copying itself is kept out of the time.
    BibleModule fresh = m.a;
    state.ResumeTiming();
    benchmark::DoNotOptimize(search_module_text(fresh, "kärlek", 200));
    state.PauseTiming();
    { BibleModule drop = std::move(fresh); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstSearchAfterLoad)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::bibles
