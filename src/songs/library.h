#pragma once
// The song library: one SQLite file, one row per song with the whole StoredSong as JSON beside
// its derived title, search text and Zintra id. The handle, SongLibrary, is in library_handle.h.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "songs/library_handle.h"
#include "songs/song.h"
#include "songs/song_error.h"

namespace zx::songs {

// The songs read from a Zintra song database, handed to import_stored_songs.
struct SongImportBatch {
  std::vector<StoredSong> songs;                                // in insertion order
  std::vector<std::pair<std::int64_t, std::string>> failed;     // Zintra id, message
  std::uint64_t skipped_temporary = 0;
};

struct SongImportReport {
  std::vector<std::pair<std::int64_t, std::string>> failed;  // the batch's, then failed inserts
  std::uint64_t imported = 0;
  std::uint64_t skipped_temporary = 0;
  std::uint64_t skipped_existing = 0;  // a row with the same zintra_id was already there
  std::uint64_t failures_left_out = 0;  // failures counted but not listed in `failed`

  std::uint64_t failure_count() const { return failed.size() + failures_left_out; }
};

// The most failures an import lists; the others are only counted, so a database of rows that all
// fail costs a count, not a message each.
inline constexpr std::size_t kMostListedFailures = 100;

// Adds the report of one batch to the import's: counts summed, failures listed up to
// kMostListedFailures.
void add_import_report(SongImportReport& total, SongImportReport part);

// Opens (and creates, with missing parent folders) the library file.
Result<SongLibrary, SongError> open_song_library(const std::filesystem::path& file);

// Inserts the record as a new row and sets its `id` to the new row id; a failure leaves no row.
Result<std::int64_t, SongError> insert_song(SongLibrary& library, StoredSong& song);
// Rewrites the row whose id is `song.id`.
Result<void, SongError> update_song(SongLibrary& library, const StoredSong& song);
// The record stored under `id`, or none when there is no such row.
Result<std::optional<StoredSong>, SongError> get_song(SongLibrary& library, std::int64_t id);
Result<std::int64_t, SongError> count_songs(SongLibrary& library);

// Inserts the batch's songs in one transaction, leaving out those whose zintra_id is already in
// the library. Per-song failures go into the report; a failing duplicate test ends the import
// with the songs inserted so far kept.
Result<SongImportReport, SongError> import_stored_songs(SongLibrary& library, SongImportBatch batch);

// Writes a consistent copy of the library to `target` (written beside it, then renamed over it,
// so a failed backup leaves an earlier one in place). `target` is a path the program chose.
Result<void, SongError> backup_song_library(SongLibrary& library, const std::filesystem::path& target);
// The same copy made with SQLite's online backup: backup_song_library falls back to it when
// VACUUM INTO cannot run.
Result<void, SongError> copy_song_library(SongLibrary& library, const std::filesystem::path& target);

// Titles, author names, verse lines, topics, songbooks, comments, CCLI number and copyright,
// joined by line feeds and lower-cased.
std::string build_search_text(const StoredSong& song);

}  // namespace zx::songs
