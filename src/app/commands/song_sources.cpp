#include "app/commands/song_sources.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/io_error.h"
#include "core/utf8.h"
#include "songs/openlyrics.h"

namespace zx::app::commands {
namespace {

songs::SongError io_failure(const IoError& error) {
  return songs::SongError{songs::SongError::Kind::Io, display_text(error)};
}

}  // namespace

Result<songs::Song, songs::SongError> read_song_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail(io_failure(io_error_from_errno(EISDIR)));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(io_failure(last_io_error()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(io_failure(last_io_error()));
  if (!is_valid_utf8(text)) return fail(io_failure(io_error_from_errno(EILSEQ)));
  return songs::read_openlyrics(text);
}

}  // namespace zx::app::commands
