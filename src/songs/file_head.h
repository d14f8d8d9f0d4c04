#pragma once
// The first bytes of a file and what they tell: an SQLite database or a zip archive. The library
// refuses a file that is no database before SQLite opens it; the song sources choose their reader.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "songs/song_error.h"

namespace zx::songs {

// The first bytes of the file, at most 16, from one read.
Result<std::string, SongError> read_file_head(const std::filesystem::path& file);

// "SQLite format 3" at the start.
bool is_sqlite_header(std::string_view bytes);
// The signature of a zip's local file header or of an empty zip's end record at the start.
bool is_zip_header(std::string_view bytes);

}  // namespace zx::songs
