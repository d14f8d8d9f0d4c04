/*
 * Reads a song file in steps: a read with a size cap, a check of the size, a check of the
 * encoding, and last the OpenLyrics reader. The first step that fails decides the error, and later
 * steps do not run.
 */
#include "app/commands/song_sources.h"

#include <cerrno>

#include "core/io_error.h"
#include "core/read_capped.h"
#include "core/utf8.h"
#include "songs/openlyrics.h"

namespace zx::app::commands {
namespace {

songs::SongError io_failure(const IoError& error) {
  return songs::SongError{songs::SongError::Kind::Io, display_text(error)};
}

// An OpenLyrics song is a few kilobytes; nothing larger is read.
constexpr std::uint64_t kMaxSongFileBytes = 16 * 1024 * 1024;

}  // namespace

Result<songs::Song, songs::SongError> read_song_file(const std::filesystem::path& path) {
  auto text = read_file_capped(path, kMaxSongFileBytes);
  if (!text) return fail(songs::SongError{songs::SongError::Kind::Io, file_error_text(path, text.error())});
  // The capped read can return more than the cap, which is how a file that is too large shows.
  // Exactly 16 MiB is still accepted.
  if (text->size() > kMaxSongFileBytes) return fail(songs::message_error("filen är för stor (max 16 MB)"));
  if (!is_valid_utf8(*text)) return fail(io_failure(io_error_from_errno(EILSEQ)));
  return songs::read_openlyrics(*text);
}

}  // namespace zx::app::commands
