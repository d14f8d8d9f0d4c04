#pragma once
// Where a Zintra song database comes from: the file `songs.sqlite` itself, the data folder that
// holds it, a zip that holds it, or the uploaded bytes of one of these. Backup archives of this
// system are refused (they are restored, not imported). A database inside a zip or an upload is
// written to a private temporary folder for the read and removed with it afterwards.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/temp_dir.h"
#include "core/zip.h"
#include "songs/file_head.h"
#include "songs/library.h"
#include "songs/song_error.h"
#include "songs/zintra_songs.h"

namespace zx::songs {

// At most this many decompressed bytes are written out of one archive.
inline constexpr std::uint64_t kSongZipBudget = 536'870'912;

// A song database taken out of a zip: `db_path` is `songs.sqlite` inside `temp_dir`, which is
// removed with everything in it (the database and its -wal, -shm or -journal companions) when
// this is dropped.
struct TempSongDb {
  std::filesystem::path db_path;
  TempDir temp_dir;
};

// A song database found and ready to be read batch by batch: its file, and the temporary folder
// that holds it when it came out of a zip or an upload (removed when the last copy goes).
struct SongDatabaseSource {
  std::filesystem::path db_path;
  std::shared_ptr<TempDir> temp_dir;

  // read_zintra_song_file in batches.
  Result<void, SongError> read(const SongBatchSink& sink) const;
};

// The database found at a folder, an SQLite file or a zip file, not yet read.
Result<SongDatabaseSource, SongError> find_song_source(const std::filesystem::path& path);
// The database in uploaded bytes (an SQLite file or a zip holding one), written to a temporary
// folder, not yet read.
Result<SongDatabaseSource, SongError> resolve_import_database(std::string_view bytes,
                                                              std::optional<std::string_view> file_name,
                                                              std::uint64_t budget = kSongZipBudget);

// The songs of the database found at a folder, an SQLite file or a zip file.
Result<SongImportBatch, SongError> open_song_source(const std::filesystem::path& path);

// The songs of the database in uploaded bytes (an SQLite file or a zip holding one).
Result<SongImportBatch, SongError> resolve_import_source(std::string_view bytes,
                                                         std::optional<std::string_view> file_name,
                                                         std::uint64_t budget = kSongZipBudget);

// Reads a Zintra song source (its song database, its data folder or a zip of it) batch by batch
// (kSongBatchSongs, kSongBatchBytes) and imports each batch as import_stored_songs does, so memory
// holds one batch whatever the database holds; failures are listed up to kMostListedFailures and
// counted beyond (add_import_report). A failure of the source is returned unchanged; when the
// read fails part-way, the batches before it stay in the library (a new import skips them).
Result<SongImportReport, SongError> import_song_source(SongLibrary& library, const std::filesystem::path& source);

// resolve_import_database, then import_song_source's batches; nothing is written when the bytes
// hold no song database.
Result<SongImportReport, SongError> import_song_bytes(SongLibrary& library, std::string_view bytes,
                                                      std::optional<std::string_view> file_name);

// `songs.sqlite` in the folder, in `songs`, in `data/songs` or `Data/songs`, else the first one
// search_songs_db finds; a Message error when there is none.
Result<std::filesystem::path, SongError> find_songs_db_in_folder(const std::filesystem::path& folder);

// The first file named songs.sqlite (ASCII case ignored) in the folder and six levels below it:
// the folder's own files first, then each subfolder to its end, in name order. Links to folders
// are not followed; folders that cannot be listed are passed over.
std::optional<std::filesystem::path> search_songs_db(const std::filesystem::path& folder, unsigned depth);

// How well an entry name fits as the song database: lower is better, 100 or more is no candidate.
unsigned rank_zip_entry(std::string_view name);

// Takes the best-ranked database (and its companions) out of a zip file.
Result<TempSongDb, SongError> extract_songs_db_from_zip(const std::filesystem::path& file,
                                                        std::uint64_t budget = kSongZipBudget);

// Writes an entry's decompressed content to `destination` (replaced when it exists), counting the
// bytes against `budget_left`. Zip when the entry cannot be opened or read, Io when the file
// cannot be written, Message when the budget runs out.
Result<void, SongError> extract_zip_entry(ZipReader& archive, std::uint64_t index,
                                          const std::filesystem::path& destination, std::uint64_t& budget_left);

}  // namespace zx::songs
