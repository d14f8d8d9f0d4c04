#pragma once
// OpenLyrics song documents: titles, authors with their type, copyright, CCLI number, verse
// order, language and the verses with their lines. Songbooks, themes, comments, chords and
// formatting tags are not read.
//
// The text helpers below are shared with the lyrics XML reader and the Zintra song import.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/xml.h"
#include "songs/song.h"
#include "songs/song_error.h"

namespace zx::songs {

// Reads one OpenLyrics document. Elements are found by their local name, whatever their
// namespace. Fails with Xml (the reader's description) for text that is not well-formed, holds a
// DTD or nests too deeply, and with MissingSong when the root element is not `song`. A song
// without titles is titled "Untitled". Bytes that are not UTF-8 are read as U+FFFD (whatever
// encoding the XML declaration names: the text is taken as UTF-8).
Result<Song, SongError> read_openlyrics(std::string_view text);

// The element's first child when that is a text, trimmed, with every run of white space
// collapsed into one space; the empty text when the first child is not a text.
std::string element_text(XmlNode element);

// The lines of an element: a `br` ends a line, nested `lines` add theirs, other elements,
// comments and instructions are left out with everything inside them. When that gives no line,
// the element's text (element_text) is the one line, unless it is empty.
std::vector<std::string> collect_lines(XmlNode element);

// Splits the gathered text at line feeds, trims the pieces, drops the empty ones and appends
// them joined by single spaces to `lines`, unless that leaves nothing.
void finish_line(std::string_view text, std::vector<std::string>& lines);

// The verse id of a verse name: trimmed, its case kept.
std::string normalize_verse_name(std::string_view name);

// The verse ids of a verse-order text: split at white space, ASCII letters lowered, empty pieces
// left out. "V1 C V2 C" gives v1, c, v2, c.
std::vector<std::string> split_verse_order(std::string_view text);

}  // namespace zx::songs
