#pragma once
// Song files named on the command line.
#include <filesystem>

#include "core/result.h"
#include "songs/song.h"
#include "songs/song_error.h"

namespace zx::app::commands {

// Reads an OpenLyrics file: a file that cannot be read or is not UTF-8 gives Io; the reader's
// own errors are returned unchanged.
Result<songs::Song, songs::SongError> read_song_file(const std::filesystem::path& path);

}  // namespace zx::app::commands
