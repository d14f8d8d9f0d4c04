#pragma once
// OpenLyrics song documents: titles, authors with their type, copyright, CCLI number, verse
// order, language and the verses with their lines. Songbooks, themes, comments, chords and
// formatting tags are not read.
#include <string_view>

#include "core/result.h"
#include "songs/song.h"
#include "songs/song_error.h"

namespace zx::songs {

// Reads one OpenLyrics document. Elements are found by their local name, whatever their
// namespace. Fails with Xml (the reader's description) for text that is not well-formed, holds a
// DTD or nests too deeply, and with MissingSong when the root element is not `song`. A song
// without titles is titled "Untitled". Bytes that are not UTF-8 are read as U+FFFD (whatever
// encoding the XML declaration names: the text is taken as UTF-8).
Result<Song, SongError> read_openlyrics(std::string_view text);

}  // namespace zx::songs
