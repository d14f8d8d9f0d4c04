// The media library search as GET "/api/library/media" runs it under the presenter lock: one walk
// of a library of 10,000 files in 300 folders (warm cache), the counts, the sort and the first 80
// hits, with and without a query. Also the walk alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/temp_dir.h"
#include "presenter/media_library.h"

namespace zx::presenter {
namespace {
namespace fs = std::filesystem;

constexpr int kFolders = 300;
constexpr int kFiles = 10000;

// Folders of three levels ("2024/03/gudstjanst-17"), files of every kind with Swedish names.
struct Library {
  TempDir owned = make_owned_temp_dir("zintrax-bench").value();
  fs::path dir = owned.path();
  Presenter presenter = new_presenter_in("G", dir / "media");

  Library() {
    const char* kinds[] = {".mp4", ".jpg", ".mp3", ".png", ".txt", ".pptx", ".webm", ".srt"};
    for (int f = 0; f < kFolders; ++f) {
      fs::create_directories(folder(f));
    }
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = (i % 3 == 0 ? "Psalm " : i % 3 == 1 ? "Högtid-" : "dop ") + std::to_string(i) +
                               kinds[i % 8];
      std::FILE* out = std::fopen((folder(i % kFolders) / name).c_str(), "w");
      std::fclose(out);
    }
  }
  fs::path folder(int f) const {
    return dir / "media" / std::to_string(2000 + f / 100) / std::to_string(f / 10 % 10) / ("gudstjanst-" + std::to_string(f));
  }
};

Library& library() {
  static Library lib;
  return lib;
}

void BM_ListLibraryMedia(benchmark::State& state, const char* query) {
  const Presenter& p = library().presenter;
  list_library_media(p, std::nullopt, query);  // warm the cache
  std::size_t hits = 0;
  for (auto _ : state) {
    LibraryListing listing = list_library_media(p, std::nullopt, query);
    hits = listing.hits.size();
    benchmark::DoNotOptimize(listing);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(BM_ListLibraryMedia, all, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListLibraryMedia, query, "psalm 9")->Unit(benchmark::kMillisecond);

void BM_WalkLibraryMedia(benchmark::State& state) {
  const Presenter& p = library().presenter;
  std::size_t files = 0;
  for (auto _ : state) {
    auto entries = walk_library_media(p);
    files = entries.size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_WalkLibraryMedia)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::presenter
