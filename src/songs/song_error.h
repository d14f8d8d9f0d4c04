#pragma once
// The one error type of the song library, its readers and the CCLI log.
#include <string>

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

}  // namespace zx::songs
