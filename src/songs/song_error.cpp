#include "songs/song_error.h"

#include "core/sqlite.h"

namespace zx::songs {

std::string display_text(const SongError& error) {
  switch (error.kind) {
    case SongError::Kind::Io: return "kunde inte läsa fil: " + error.cause;
    case SongError::Kind::Xml: return "ogiltig XML: " + error.cause;
    case SongError::Kind::MissingSong: return "saknar <song>-rot";
    case SongError::Kind::Sqlite: return "sqlite: " + error.cause;
    case SongError::Kind::Json: return "json: " + error.cause;
    case SongError::Kind::Zip: return "zip: " + error.cause;
    case SongError::Kind::Message: return error.cause;
  }
  return error.cause;
}

SongError song_error(const SqliteError& error) {
  if (error.kind == SqliteError::Kind::Refused) return message_error(error.text);
  return sqlite_error(error.text);
}

}  // namespace zx::songs
