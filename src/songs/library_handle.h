#pragma once
// The handle of a song library (library.h): the store's inside (library_impl.h) builds on it
// without the store's calls.
//
// A SongLibrary holds one connection that is not safe for two threads at once: its owner
// serialises every call (the live side keeps it behind its own mutex). Copies of the handle share
// the connection.
#include <filesystem>
#include <memory>

namespace zx::songs {

// Only a library made by open_song_library may be used; a default-constructed one is an empty slot.
struct SongLibrary {
  struct Impl;
  std::shared_ptr<Impl> impl;

  // The file's path as given to open_song_library.
  const std::filesystem::path& path() const;
};

}  // namespace zx::songs
