#pragma once
// What the song readers share over XML: the bound on one song's tree and the texts of elements
// (lines, verse names and orders), for the OpenLyrics reader, the lyrics XML reader and the
// Zintra song import.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml.h"

namespace zx::songs {

// The most nodes and attributes of one song's XML (a song is some hundreds): a text of a few
// MiB cannot make a tree of tens of MiB. The lyrics reader and the OpenLyrics reader keep it.
inline constexpr std::size_t kMostSongXmlNodes = 100'000;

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
