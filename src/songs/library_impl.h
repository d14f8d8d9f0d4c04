#pragma once
// The inside of SongLibrary, shared by the store and the search.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "core/sqlite.h"
#include "songs/library_handle.h"
#include "songs/song_error.h"

namespace zx::songs {

struct SearchCache;  // search_cache.h
struct ExactTitles;  // exact_title.cpp
struct StoredSong;   // song.h

struct SongLibrary::Impl {
  std::filesystem::path path;
  SqliteDatabase db;
  // Counts writes made through this connection; the search cache compares it (and SQLite's
  // data_version for other connections) to know that it is still current.
  std::uint64_t write_generation = 0;
  // The rows this connection wrote lately, each with the write_generation its write made, so
  // that a build of the search cache takes in the rows written between its slices (search.cpp).
  std::deque<std::pair<std::uint64_t, std::int64_t>> recent_writes;
  std::shared_ptr<SearchCache> search_cache;
  // Held by the one search that builds the cache in slices (search.h), never with the owner's
  // lock: the searches that come meanwhile wait here.
  std::mutex search_cache_build;
  std::shared_ptr<ExactTitles> exact_titles;  // find_song_by_exact_title's, read at its first call
};

// Tells the search cache (search.cpp) and the title lookup (exact_title.cpp) that this connection
// has just written `song` as the row `song.id` with `title` and `search_text`; `generation_before`
// is write_generation before that write.
void note_song_written(SongLibrary::Impl& impl, std::uint64_t generation_before, const StoredSong& song,
                       std::string_view title, std::string_view search_text);
void note_title_written(SongLibrary::Impl& impl, std::int64_t id, std::string_view title);

// SQLite's data_version of the connection: it moves when another connection has committed.
Result<std::int64_t, SongError> data_version(SongLibrary::Impl& impl);

}  // namespace zx::songs
