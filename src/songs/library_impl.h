#pragma once
// The inside of SongLibrary, shared by the store and the search.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "songs/library.h"
#include "songs/sqlite_db.h"

namespace zx::songs {

struct SearchCache;  // search.cpp

struct SongLibrary::Impl {
  std::filesystem::path path;
  Database db;
  // Counts writes made through this connection; the search cache compares it (and SQLite's
  // data_version for other connections) to know that it is still current.
  std::uint64_t write_generation = 0;
  std::shared_ptr<SearchCache> search_cache;
};

}  // namespace zx::songs
