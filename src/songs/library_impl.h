#pragma once
// The inside of SongLibrary, shared by the store and the search.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/sqlite.h"
#include "songs/library_handle.h"

namespace zx::songs {

struct SearchCache;  // search.cpp
struct StoredSong;   // song.h

struct SongLibrary::Impl {
  std::filesystem::path path;
  SqliteDatabase db;
  // Counts writes made through this connection; the search cache compares it (and SQLite's
  // data_version for other connections) to know that it is still current.
  std::uint64_t write_generation = 0;
  std::shared_ptr<SearchCache> search_cache;
  // Held by the one search that builds the cache in slices (search.h), never with the owner's
  // lock: the searches that come meanwhile wait here.
  std::mutex search_cache_build;
};

// Tells the search cache (search.cpp) that this connection has just written `song` as the row
// `song.id` with `title` and `search_text`; `generation_before` is write_generation before that
// write.
void note_song_written(SongLibrary::Impl& impl, std::uint64_t generation_before, const StoredSong& song,
                       std::string_view title, std::string_view search_text);

}  // namespace zx::songs
