#pragma once
// The one error type of the song library, its readers and the CCLI log.
#include <string>

namespace zx {
struct SqliteError;
}

namespace zx::songs {

struct SongError {
  enum class Kind { Io, Xml, MissingSong, Sqlite, Json, Zip, Message };
  Kind kind;
  std::string cause;  // OS, SQLite, XML, JSON or zip text; the whole sentence for Message
};

// The Swedish text shown to the user (command line, API error replies).
std::string display_text(const SongError& error);

inline SongError message_error(std::string text) {
  return SongError{SongError::Kind::Message, std::move(text)};
}

inline SongError sqlite_error(std::string text) { return SongError{SongError::Kind::Sqlite, std::move(text)}; }

// A failure of SQLite as the library reports it: a refusal of a file (our own sentence) is a
// Message, anything else (SQLite's text, a column of the wrong type, a file that cannot be read)
// is Sqlite.
SongError song_error(const SqliteError& error);

}  // namespace zx::songs
