// The song library at the size of a large church's collection: 20,000 generated songs with
// Swedish titles, numbers and å, ä, ö. Measures the first-start import (one batch) and the
// searches of the library page and the live credits (p50 over the iterations, in µs); then the
// library page's searches at 1,000, 10,000 and 100,000 songs, with the CPU time and the page
// faults of one search.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string_view>

#include "core/ascii.h"
#include "core/testing/temp_data_dir.h"
#include "songs/library.h"
#include "songs/search.h"

namespace zx::songs {
namespace {

constexpr int kSongs = 20000;
constexpr const char* kRareWord = "xylofonkören";

const char* const kWords[] = {
    "herre", "nåd", "ljus", "frid", "själ", "över", "jord", "himmel", "kärlek", "hjärta", "tro",
    "hopp", "sång", "ära", "evig", "morgon", "kväll", "vind", "hav", "stjärna", "väg", "liv", "död",
    "ord", "hand", "öga", "röst", "stilla", "glädje", "tack", "lov", "bön", "källa", "sol", "barn",
    "fader", "ande", "kors", "blod", "rike", "makt", "härlighet", "amen", "halleluja", "vår", "din"};
constexpr std::size_t kWordCount = std::size(kWords);

std::string line_of(std::mt19937& random, int words) {
  std::string line;
  for (int i = 0; i < words; ++i) {
    if (i > 0) line += ' ';
    line += kWords[random() % kWordCount];
  }
  return line;
}

std::vector<StoredSong> generate_songs(int count) {
  std::mt19937 random(2024);
  std::vector<StoredSong> songs;
  songs.reserve(count);
  for (int n = 0; n < count; ++n) {
    StoredSong song;
    song.zintra_id = 100000 + n;
    std::string title = line_of(random, 2 + static_cast<int>(random() % 3));
    title[0] = static_cast<char>(title[0] - 32 * (title[0] >= 'a' && title[0] <= 'z'));
    if (n % 7 == 0) title = "Psalm " + std::to_string(n % 800) + " " + title;
    song.song.titles = {title};
    song.song.authors = {{"Författare " + std::to_string(n % 300), "words"}};
    song.song.copyright = "Förlag " + std::to_string(n % 50);
    if (n % 3 == 0) song.song.ccli = std::to_string(1000000 + n);
    const int verses = 3 + static_cast<int>(random() % 3);
    for (int v = 1; v <= verses; ++v) {
      Verse verse{"v" + std::to_string(v), std::nullopt, {}};
      for (int l = 0; l < 4; ++l) verse.lines.push_back(line_of(random, 5 + static_cast<int>(random() % 3)));
      song.song.verses.push_back(std::move(verse));
      song.song.verse_order.push_back("v" + std::to_string(v));
    }
    if (n == count / 2) song.song.verses[0].lines[1] += std::string(" ") + kRareWord;
    song.songbooks = {{"Psalmer", std::to_string(n % 900)}};
    songs.push_back(std::move(song));
  }
  return songs;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void report_p50(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
}

void BM_ImportBatch(benchmark::State& state) {
  long growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDataDir dir;
    auto library = open_song_library(dir / "library.sqlite");
    SongImportBatch batch;
    batch.songs = generate_songs(static_cast<int>(state.range(0)));
    const auto count = batch.songs.size();
    const long before = peak_rss_kib();
    state.ResumeTiming();
    auto report = import_stored_songs(*library, std::move(batch));
    state.PauseTiming();
    if (!report || report->imported != count) state.SkipWithError("import failed");
    growth = std::max(growth, peak_rss_kib() - before);
    library = {};  // closes the file before the folder goes
    state.ResumeTiming();
  }
  // The peak includes the generated batch; its growth during the import is what the import needs
  // beyond its input.
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["import_peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_ImportBatch)->Arg(kSongs)->Unit(benchmark::kMillisecond);

// One library of 20,000 songs shared by the search benchmarks.
struct SharedLibrary {
  testing::TempDataDir dir;
  SongLibrary library;
  std::string known_title;
  SharedLibrary() {
    auto opened = open_song_library(dir / "library.sqlite");
    library = *opened;
    SongImportBatch batch;
    batch.songs = generate_songs(kSongs);
    known_title = batch.songs[kSongs / 3].song.titles[0];
    (void)import_stored_songs(library, std::move(batch));
  }
  static SharedLibrary& get() {
    static SharedLibrary shared;
    return shared;
  }
};

template <class F>
void timed_search(benchmark::State& state, F search) {
  auto& shared = SharedLibrary::get();
  (void)search(shared);  // the first search after a write builds the search cache
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!search(shared)) state.SkipWithError("search failed");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report_p50(state, micros);
}

void BM_SearchCommonWord(benchmark::State& state) {
  timed_search(state, [](SharedLibrary& s) {
    auto page = list_songs(s.library, "herre", std::nullopt, 0, 50);
    return page && page->total > kSongs / 2;
  });
}
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMicrosecond);

void BM_SearchRareWord(benchmark::State& state) {
  timed_search(state, [](SharedLibrary& s) {
    auto page = list_songs(s.library, kRareWord, std::nullopt, 0, 50);
    return page && page->total == 1;
  });
}
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMicrosecond);

void BM_ListAllWithLetter(benchmark::State& state) {
  timed_search(state, [](SharedLibrary& s) {
    auto page = list_songs(s.library, "", U'S', 200, 50);
    return page && page->total > 0;
  });
}
BENCHMARK(BM_ListAllWithLetter)->Unit(benchmark::kMicrosecond);

void BM_FindSongByTitle(benchmark::State& state) {
  timed_search(state, [](SharedLibrary& s) {
    auto song = find_song_by_title(s.library, s.known_title);
    return song && song->has_value();
  });
}
BENCHMARK(BM_FindSongByTitle)->Unit(benchmark::kMicrosecond);

// After a write the next search rebuilds the cache: the cost an editor save adds to one poll.
void BM_SearchAfterWrite(benchmark::State& state) {
  auto& shared = SharedLibrary::get();
  auto song = get_song(shared.library, 1);
  for (auto _ : state) {
    state.PauseTiming();
    (void)update_song(shared.library, **song);
    state.ResumeTiming();
    auto page = list_songs(shared.library, "herre", std::nullopt, 0, 50);
    if (!page) state.SkipWithError("search failed");
  }
}
BENCHMARK(BM_SearchAfterWrite)->Unit(benchmark::kMillisecond);

// A library of `songs` generated songs, made once per size for the searches by size.
struct SizedLibrary {
  testing::TempDataDir dir;
  SongLibrary library;
  explicit SizedLibrary(int songs) {
    auto opened = open_song_library(dir / "library.sqlite");
    library = *opened;
    SongImportBatch batch;
    batch.songs = generate_songs(songs);
    (void)import_stored_songs(library, std::move(batch));
  }
  static SizedLibrary& of(int songs) {
    static std::map<int, std::unique_ptr<SizedLibrary>> made;
    auto& kept = made[songs];
    if (!kept) kept = std::make_unique<SizedLibrary>(songs);
    return *kept;
  }
};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// One page of 200 hits as the library page asks for it; the search cache is built before the
// timing, as a running program has it after the first search.
void search_by_size(benchmark::State& state, std::string_view query, std::optional<char32_t> letter,
                    std::uint64_t offset) {
  auto& sized = SizedLibrary::of(static_cast<int>(state.range(0)));
  (void)list_songs(sized.library, query, letter, offset, 200);
  const long faults_before = minor_faults();
  for (auto _ : state) {
    auto page = list_songs(sized.library, query, letter, offset, 200);
    if (!page) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(page);
  }
  state.counters["faults_per_search"] =
      benchmark::Counter(static_cast<double>(minor_faults() - faults_before), benchmark::Counter::kAvgIterations);
}

void BM_SearchWordBySize(benchmark::State& state) { search_by_size(state, "herre", std::nullopt, 0); }
void BM_SearchPrefixBySize(benchmark::State& state) { search_by_size(state, "hj", std::nullopt, 0); }
void BM_SearchLetterPageBySize(benchmark::State& state) { search_by_size(state, "", U'S', 200); }
void BM_SearchRareWordBySize(benchmark::State& state) { search_by_size(state, kRareWord, std::nullopt, 0); }
void BM_SearchDeepPageBySize(benchmark::State& state) {
  search_by_size(state, "herre", std::nullopt, static_cast<std::uint64_t>(state.range(0)) / 2);
}
// The first search of a connection builds its search cache: the wait of the first search after
// an import or after another program's write.
void BM_SearchCacheBuildBySize(benchmark::State& state) {
  auto& sized = SizedLibrary::of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto fresh = open_song_library(sized.dir / "library.sqlite");
    if (!fresh || !list_songs(*fresh, "herre", std::nullopt, 0, 200)) state.SkipWithError("search failed");
  }
}
// The live credits' lookup of a press onto a song slide: the last song stored (its title in
// another case) and a title the library does not hold, at each size; the search cache plays no part.
void exact_title_by_size(benchmark::State& state, bool held) {
  auto& sized = SizedLibrary::of(static_cast<int>(state.range(0)));
  auto first = get_song(sized.library, state.range(0));
  if (!first || !*first) {
    state.SkipWithError("no song");
    return;
  }
  const std::string title = held ? ascii_lower((*first)->song.titles.front()) : std::string("Ingen sådan sång");
  for (auto _ : state) {
    auto song = find_song_by_exact_title(sized.library, title);
    if (!song || song->has_value() != held) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(song);
  }
}
void BM_FindSongByExactTitleBySize(benchmark::State& state) { exact_title_by_size(state, true); }
void BM_MissSongByExactTitleBySize(benchmark::State& state) { exact_title_by_size(state, false); }
BENCHMARK(BM_FindSongByExactTitleBySize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// A press onto a title that 16,384 songs hold, in as many spellings of its ASCII case as the
// argument's first letters make (1, 128 or 16,384; an imported database can hold every one):
// the lookup costs the same for each.
void BM_FindSongByExactTitleAmongCaseSpellings(benchmark::State& state) {
  constexpr std::string_view kTitle = "Sanctus Dominus";  // fourteen letters
  constexpr int kRows = 1 << 14;
  static std::map<int, std::unique_ptr<testing::TempDataDir>> dirs;
  const int varied = static_cast<int>(state.range(0));
  auto& dir = dirs[varied];
  if (!dir) {
    dir = std::make_unique<testing::TempDataDir>();
    auto library = open_song_library(*dir / "library.sqlite");
    SongImportBatch batch;
    for (int n = 0; n < kRows; ++n) {
      std::string title(kTitle);
      int letter = 0;
      for (auto& c : title) {
        if (!is_ascii_letter(static_cast<unsigned char>(c))) continue;
        if (letter < varied && (n >> letter & 1) != 0) c = c >= 'a' ? static_cast<char>(c - 32) : ascii_lower(c);
        ++letter;
      }
      StoredSong song;
      song.song.titles = {title};
      song.song.verses = {{"v1", std::nullopt, {"Helig"}}};
      batch.songs.push_back(std::move(song));
    }
    if (!library || !import_stored_songs(*library, std::move(batch))) state.SkipWithError("library not made");
  }
  auto library = open_song_library(*dir / "library.sqlite");
  if (!library) return state.SkipWithError("open failed");
  const std::string wanted = ascii_lower(kTitle);
  // The first lookup of a connection that meets too many spellings reads the titles once.
  const auto start = std::chrono::steady_clock::now();
  (void)find_song_by_exact_title(*library, wanted);
  state.counters["first_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto _ : state) {
    auto song = find_song_by_exact_title(*library, wanted);
    if (!song || !song->has_value() || (*song)->id != 1) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(song);
  }
}
BENCHMARK(BM_FindSongByExactTitleAmongCaseSpellings)->Arg(0)->Arg(7)->Arg(14)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MissSongByExactTitleBySize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchCacheBuildBySize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The same build in slices, as the server's first search makes it: the longest the library is
// held at a time (what any other request may wait for), and the whole build.
void BM_SlicedCacheBuildBySize(benchmark::State& state) {
  auto& sized = SizedLibrary::of(static_cast<int>(state.range(0)));
  double longest = 0;      // wall time: on a busy machine a hold may also wait for the core
  double longest_cpu = 0;  // the hold's own work
  int holds = 0;
  for (auto _ : state) {
    auto fresh = open_song_library(sized.dir / "library.sqlite");
    if (!fresh) state.SkipWithError("open failed");
    const WithLibrary with_library = [&](const std::function<void(SongLibrary&)>& step) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_ms();
      step(*fresh);
      longest = std::max(longest,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      longest_cpu = std::max(longest_cpu, thread_cpu_ms() - cpu_start);
      ++holds;
      return true;
    };
    auto prepared = prepare_song_search_in_slices(with_library, "herre", std::nullopt, 0, 200);
    if (!prepared || !*prepared || !run_song_search(**prepared)) state.SkipWithError("search failed");
  }
  state.counters["longest_hold_ms"] = longest;
  state.counters["longest_hold_cpu_ms"] = longest_cpu;
  state.counters["holds"] = benchmark::Counter(holds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SlicedCacheBuildBySize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The editor's save of a new song just after the first search of a connection (which built the
// search cache), and the save after it: what POST "/api/songs" holds the library for.
void BM_FirstInsertAfterSearchBySize(benchmark::State& state) {
  auto& sized = SizedLibrary::of(static_cast<int>(state.range(0)));
  std::vector<double> first;
  std::vector<double> second;
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = open_song_library(sized.dir / "library.sqlite");
    if (!fresh || !list_songs(*fresh, "herre", std::nullopt, 0, 200)) state.SkipWithError("search failed");
    StoredSong song;
    song.song.titles = {"Ny sång"};
    song.song.verses = {{"v1", std::nullopt, {"Guds nåd är stor"}}};
    state.ResumeTiming();
    for (auto* times : {&first, &second}) {
      const auto start = std::chrono::steady_clock::now();
      song.id = 0;
      if (!insert_song(*fresh, song)) state.SkipWithError("insert failed");
      times->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  if (!first.empty()) state.counters["first_ms"] = first[first.size() / 2];
  if (!second.empty()) state.counters["second_ms"] = second[second.size() / 2];
}
BENCHMARK(BM_FirstInsertAfterSearchBySize)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchWordBySize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPrefixBySize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchLetterPageBySize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareWordBySize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchDeepPageBySize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::songs
