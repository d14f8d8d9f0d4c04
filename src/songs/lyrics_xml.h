#pragma once
// The words of a song as the Zintra desktop program keeps them in its song database: its own
// lyrics XML (`song` / `lyrics` / `verse` with `type`, `label` and `lang`, formatting tags in
// braces inside the text) or plain text.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/xml.h"
#include "songs/song.h"
#include "songs/song_error.h"
#include "songs/song_xml.h"

namespace zx::songs {

// The verses of a lyrics text, in document order. A text without "<song", "<lyrics" or "<verse"
// is plain text: one verse v1 with its non-empty lines. Otherwise it is read as XML; a text that
// is not well-formed, holds a DTD, nests too deeply or has more than kMostSongXmlNodes nodes fails
// with Xml. A document of another
// shape gives no verses. Bytes that are not UTF-8 are read as U+FFFD.
Result<std::vector<Verse>, SongError> read_lyrics_xml(std::string_view text);

// One `verse` element: id from the first letter of `type` (or `name`) and the `label`, `lang`
// without a namespace, lines without formatting tags.
Verse read_lyrics_verse(XmlNode verse);

// The text without its formatting tags: an opening brace, everything up to the next closing
// brace and that brace. An opening brace with no closing brace after it stays; so does a closing
// brace outside a tag. Nothing is trimmed.
std::string strip_braced_tags(std::string_view text);

}  // namespace zx::songs
