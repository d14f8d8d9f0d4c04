#pragma once
// The song database of the Zintra desktop program (`songs.sqlite`), read into songs for the
// library. The file is only ever opened read-only; the reader asks it which tables and columns
// exist and builds its queries from our own fixed names only.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "songs/library.h"
#include "songs/song_error.h"

namespace zx::songs {

// What one batch of a read holds at most before it is handed on: songs, and bytes of their text
// (lyrics and titles as read) and of failure messages. A database of 50,000 songs is then never
// in memory at once, and whoever inserts the batches holds the library for one batch at a time.
inline constexpr std::size_t kSongBatchSongs = 500;
inline constexpr std::size_t kSongBatchBytes = 4 * 1024 * 1024;

// Takes one batch; a failure ends the read with it.
using SongBatchSink = std::function<Result<void, SongError>(SongImportBatch batch)>;

// Opens the file read-only, reads it with read_desktop_song_db and closes it. Failing to open it
// is a Sqlite error.
Result<SongImportBatch, SongError> read_zintra_song_file(const std::filesystem::path& file);
// The same, batch by batch.
Result<void, SongError> read_zintra_song_file(const std::filesystem::path& file, const SongBatchSink& sink);

// Reads an open Zintra song database. Only the table `songs` with a column `lyrics` is required;
// a missing table or column ends the read with a Message, a failing main query with Sqlite.
// A song whose lyrics or linked rows cannot be read is listed in `failed` with its id. The file is
// not changed: link tables are looked up through indexed copies in the connection's temporary
// schema, dropped again before the read returns.
Result<SongImportBatch, SongError> read_desktop_song_db(SqliteDatabase& db);
// The same, handing the songs (and failures and skipped counts) on in batches within
// kSongBatchSongs and kSongBatchBytes; nothing is handed on before the tables are checked. The
// last batch may be empty.
Result<void, SongError> read_desktop_song_db(SqliteDatabase& db, const SongBatchSink& sink);

// True when a table (not a view) of exactly that name exists; any error gives false.
bool table_exists(const SqliteDatabase& db, std::string_view table);

// The column names of a table; an unknown table gives none, an error what was gathered so far.
std::set<std::string> table_columns(const SqliteDatabase& db, std::string_view table);

}  // namespace zx::songs
